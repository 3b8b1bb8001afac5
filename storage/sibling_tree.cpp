#include "storage/sibling_tree.h"

namespace kv::storage {

int compareEntryNames(const DIRENTRY &a, const DIRENTRY &b) {
    if (a.wNameLength != b.wNameLength)
        return a.wNameLength < b.wNameLength ? -1 : 1;
    // Equal lengths mean equal character counts; the bytes after the
    // terminator are zero in both.
    const size_t chars = a.wNameLength / 2 > 0 ? a.wNameLength / 2 - 1 : 0;
    for (size_t i = 0; i < chars && i < kNameFieldSize; ++i) {
        const auto x = static_cast<int8_t>(a.abName[i]);
        const auto y = static_cast<int8_t>(b.abName[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

namespace {

// The link under parent where candidate belongs, or null when an entry of
// the same name is already there.
uint32_t *slotFor(DIRENTRY *entries, uint32_t parent, const DIRENTRY &candidate) {
    uint32_t *link = &entries[parent].dwChild;
    while (*link != kNoEntry) {
        DIRENTRY &current = entries[*link];
        const int order = compareEntryNames(candidate, current);
        if (order == 0)
            return nullptr;
        link = order > 0 ? &current.dwRightSibling : &current.dwLeftSibling;
    }
    return link;
}

} // namespace

bool siblingNameTaken(const DIRENTRY *entries, uint32_t parent, const DIRENTRY &candidate) {
    return slotFor(const_cast<DIRENTRY *>(entries), parent, candidate) == nullptr;
}

bool linkEntry(DIRENTRY *entries, uint32_t newIndex, uint32_t parent) {
    uint32_t *link = slotFor(entries, parent, entries[newIndex]);
    if (link == nullptr)
        return false;
    *link = newIndex;
    return true;
}

} // namespace kv::storage
