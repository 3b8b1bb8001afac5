#include "storage/sibling_tree.h"

#include "storage/name_order.h"

namespace kv::storage {

size_t writerNameUnits(const DIRENTRY &entry, uint16_t *units) {
    const size_t bytes = entry.wNameLength <= kNameFieldSize ? entry.wNameLength : kNameFieldSize;
    const size_t count = bytes >= 2 ? bytes / 2 - 1 : 0;
    for (size_t i = 0; i < count; ++i)
        units[i] = le16(entry.abName + 2 * i);
    units[count] = 0;
    return count;
}

int compareEntryNames(const DIRENTRY &a, const DIRENTRY &b) {
    uint16_t x[kMaxNameChars + 1], y[kMaxNameChars + 1];
    const size_t xLength = writerNameUnits(a, x);
    const size_t yLength = writerNameUnits(b, y);
    return treeOrder(x, xLength, y, yLength);
}

namespace {

// The link under parent where candidate belongs, or null when an entry of
// the same name is already there.
uint32_t *slotFor(const EntryTable &entries, uint32_t parent, const DIRENTRY &candidate) {
    // The candidate's name is taken out of its field once for the whole walk.
    uint16_t name[kMaxNameChars + 1], other[kMaxNameChars + 1];
    const size_t length = writerNameUnits(candidate, name);
    uint32_t *link = &entries[parent].dwChild;
    while (*link != kNoEntry) {
        DIRENTRY &current = entries[*link];
        const size_t otherLength = writerNameUnits(current, other);
        const int order = treeOrder(name, length, other, otherLength);
        if (order == 0)
            return nullptr;
        link = order > 0 ? &current.dwRightSibling : &current.dwLeftSibling;
    }
    return link;
}

} // namespace

bool siblingNameTaken(const EntryTable &entries, uint32_t parent, const DIRENTRY &candidate) {
    return slotFor(entries, parent, candidate) == nullptr;
}

bool linkEntry(const EntryTable &entries, uint32_t newIndex, uint32_t parent) {
    uint32_t *link = slotFor(entries, parent, entries[newIndex]);
    if (link == nullptr)
        return false;
    *link = newIndex;
    return true;
}

} // namespace kv::storage
