// qelEnumStorageEntries: the entries of a storage's sibling tree with their
// names as stored, going on past damaged entries.
#include "storage/document.h"

#include <kuvet/storage.h>

namespace {

using namespace kv::storage;

struct Listing {
    QELENUMENTRYPROC visit;
    void *context;
    SectorGeometry geometry;
};

int visitEntry(void *context, uint32_t index, const uint8_t *raw) {
    const auto *listing = static_cast<const Listing *>(context);
    char name[kNameFieldSize / 2 + 1] = {};
    QELENTRYINFO info{};
    info.entry = index;
    info.name = name;
    if (raw == nullptr) { // a link to no entry the directory holds
        info.damaged = 1;
        info.outsideDirectory = 1;
        return listing->visit(listing->context, &info) != 0;
    }
    info.type = raw[66];
    info.size = le32(raw + 120);
    info.sizeHigh = listing->geometry.sizeHighCounts ? le32(raw + 124) : 0;
    info.damaged = entryDamaged(listing->geometry, raw) ? 1 : 0;
    const uint16_t length = le16(raw + 64);
    if (!info.damaged && length >= 2) {
        // The characters before the terminating unit, each narrowed to its
        // low byte, a NUL among them included.
        info.nameLength = length / 2 - 1;
        for (uint32_t i = 0; i < info.nameLength; ++i)
            name[i] = static_cast<char>(raw[2 * i]);
    }
    return listing->visit(listing->context, &info) != 0;
}

} // namespace

extern "C" int32_t qelEnumStorageEntries(uintptr_t storage, QELENUMENTRYPROC visit, void *context) {
    QELSTREAM *s = kv::io::lockStream(storage);
    if (s == nullptr || !isOpenedStorage(*s) || visit == nullptr)
        return -1;
    const Directory directory = directoryOf(*s);
    Listing listing{visit, context, directory.geometry};
    const int32_t visited = walkSiblings(directory, s->searchStart, WalkOrder::kInOrder, visitEntry,
                                         &listing, WalkReach::kEverythingAndBrokenLinks);
    return visited;
}
