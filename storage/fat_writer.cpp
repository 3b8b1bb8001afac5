// A created document's allocator, and the appends its sectors go by.
#include "storage/writer.h"

namespace kv::storage {

namespace {

// Asks the document at each call instead of storing a number, so the answer follows the container
// as it grows.
uint32_t nextAppendedSector(void *context) {
    return endSector(*documentOf(*static_cast<const QELSTREAM *>(context)));
}

// The length comes from the document's geometry, so sector must point at one whole sector of that
// size.
bool appendSector(void *context, const void *sector) {
    const auto *s = static_cast<const QELSTREAM *>(context);
    return appendToContainer(*s, sector, static_cast<int32_t>(documentOf(*s)->geometry.sectorSize));
}

} // namespace

Allocator allocatorOf(const QELSTREAM &s) {
    return Allocator{fatAllocation(s), miniFatAllocation(s), documentOf(s)->geometry};
}

SectorAppender appenderOf(const QELSTREAM &s) {
    return SectorAppender{const_cast<QELSTREAM *>(&s), nextAppendedSector, appendSector};
}

bool chainSector(const QELSTREAM &s, uint32_t *first, uint32_t *last) {
    if (chainNextSector(allocatorOf(s), appenderOf(s), first, last))
        return true;
    // The mark stays on the document after this call has returned false.
    documentOf(s)->container.failed = 1;
    return false;
}

} // namespace kv::storage
