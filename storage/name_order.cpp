/*
 * Compares entry names in two steps that share one case folding. compareNames folds both sides
 * through simpleUpper and settles which names are equal; treeOrder looks at the unfolded units
 * only when that gives 0. The exported function adds an answer for null names and otherwise
 * returns what compareNames says.
 */
#include "storage/name_order.h"

#include "storage/upcase_table.h"

#include <kuvet/storage.h>

namespace kv::storage {

namespace {

// Units below 256 as signed bytes, the rest as they are: an injective key,
// so names of different units never tie.
int byteOrderKey(uint16_t unit) {
    // Unit 0xE9 becomes -23 and so sorts before 'A', which stays 65.
    return unit < 0x100 ? static_cast<int8_t>(unit) : unit;
}

} // namespace

uint16_t simpleUpper(uint16_t unit) {
    if (unit < 0x80)
        return unit >= 'a' && unit <= 'z' ? static_cast<uint16_t>(unit - 0x20) : unit;
    // Finds the first table row whose unit is not below the one sought, so the table must stay
    // sorted by unit.
    size_t low = 0, high = sizeof kUppercase / sizeof kUppercase[0];
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (kUppercase[mid].unit < unit)
            low = mid + 1;
        else
            high = mid;
    }
    const bool found =
        low < sizeof kUppercase / sizeof kUppercase[0] && kUppercase[low].unit == unit;
    return found ? kUppercase[low].upper : unit;
}

int compareNames(const uint16_t *a, size_t aLength, const uint16_t *b, size_t bLength) {
    if (aLength != bLength)
        return aLength < bLength ? -1 : 1;
    for (size_t i = 0; i < aLength; ++i) {
        const uint16_t x = simpleUpper(a[i]), y = simpleUpper(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

int treeOrder(const uint16_t *a, size_t aLength, const uint16_t *b, size_t bLength) {
    const int order = compareNames(a, aLength, b, bLength);
    if (order != 0)
        return order;
    // The lengths are equal here, so one index serves both names.
    for (size_t i = 0; i < aLength; ++i) {
        const int x = byteOrderKey(a[i]), y = byteOrderKey(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace kv::storage

extern "C" int32_t qelCompareNamesW(const uint16_t *a, uint32_t aLength, const uint16_t *b,
                                    uint32_t bLength) {
    // A null name that claims units sorts before a real one, and two nulls are equal.
    if ((a == nullptr && aLength > 0) || (b == nullptr && bLength > 0))
        return a == nullptr ? (b == nullptr ? 0 : -1) : 1;
    return kv::storage::compareNames(a, aLength, b, bLength);
}
