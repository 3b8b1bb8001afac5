// Chaining the sectors a created document appends.
#include "storage/writer.h"

namespace kv::storage {

bool chainSector(const QELSTREAM &s, uint32_t *first, uint32_t *last) {
    Document *w = documentOf(s);
    const AllocationTable fat = fatAllocation(s);
    // The sector numbers of a created document are their places in the
    // file: the allocator's sector must be the one the next append starts.
    uint32_t head = *first;
    uint32_t tail = *first == kFreeSect ? kEndOfChain : *last;
    const uint32_t sector = extendChain(fat, &head, &tail);
    if (sector == kFreeSect)
        return false;
    if (sector != endSector(*w)) {
        freeChain(fat, sector);
        if (*first != kFreeSect)
            fat.entries()[*last] = kEndOfChain;
        w->container.failed = 1;
        return false;
    }
    *first = head;
    *last = tail;
    return true;
}

} // namespace kv::storage
