// qelEnumStorageEntriesW and qelGetEntryInfoW: directory entries with their
// UTF-16 names, class ids, state bits and times.
#include "storage/document.h"

#include <kuvet/storage.h>

#include <cstring>

namespace kv::storage {

namespace {

uint64_t le64(const uint8_t *p) {
    // The low half is stored first; the high half is widened before the shift, as shifting a
    // 32-bit value by 32 is undefined.
    return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32);
}

// The record of an entry from its stored bytes.
void describeEntry(SectorGeometry geometry, uint32_t index, const uint8_t *raw,
                   QELENTRYINFOW *info) {
    // Zeroing first means a damaged entry, whose name is skipped below, reports a name length of
    // 0.
    std::memset(info, 0, sizeof *info);
    info->entry = index;
    info->type = raw[66];
    info->size = le32(raw + 120);
    // Where the geometry does not count the high half, the stored bytes are ignored and 0 is
    // reported.
    info->sizeHigh = geometry.sizeHighCounts ? le32(raw + 124) : 0;
    info->damaged = entryDamaged(geometry, raw) ? 1 : 0;
    std::memcpy(info->meta.classId, raw + 80, sizeof info->meta.classId);
    info->meta.stateBits = le32(raw + 96);
    info->meta.creationTime = le64(raw + 100);
    info->meta.modifiedTime = le64(raw + 108);
    if (!info->damaged)
        info->nameLength = static_cast<uint32_t>(nameUnits(raw, info->name));
}

struct Listing {
    QELENUMENTRYPROCW visit;
    void *context;
    SectorGeometry geometry;
};

// Turns each step of the sibling walk into one record for the caller's visitor. The record lives
// on this stack frame, so a visitor that wants to keep it must copy it. Any nonzero answer is
// passed back to the walk as 1.
int visitEntry(void *context, uint32_t index, const uint8_t *raw) {
    const auto *listing = static_cast<const Listing *>(context);
    QELENTRYINFOW info;
    if (raw == nullptr) { // a link to no entry the directory holds
        std::memset(&info, 0, sizeof info);
        info.entry = index;
        info.damaged = 1;
        info.outsideDirectory = 1;
    } else {
        describeEntry(listing->geometry, index, raw, &info);
    }
    return listing->visit(listing->context, &info) != 0;
}

} // namespace

} // namespace kv::storage

extern "C" int32_t qelEnumStorageEntriesW(uintptr_t storage, QELENUMENTRYPROCW visit,
                                          void *context) {
    using namespace kv::storage;
    QELSTREAM *s = kv::io::lockStream(storage);
    if (s == nullptr || !isOpenedStorage(*s) || visit == nullptr)
        return -1;
    const Directory directory = directoryOf(*s);
    Listing listing{visit, context, directory.geometry};
    // The walk starts at the handle's searchStart and also reports links that lead to no entry,
    // which reach visitEntry with null bytes.
    const int32_t visited = walkSiblings(directory, s->searchStart, WalkOrder::kInOrder, visitEntry,
                                         &listing, WalkReach::kEverythingAndBrokenLinks);
    return visited;
}

// Looks the entry up by its number in the directory instead of walking the sibling tree. On -1 the
// caller's info is left untouched.
extern "C" int32_t qelGetEntryInfoW(uintptr_t storage, uint32_t entry, QELENTRYINFOW *info) {
    using namespace kv::storage;
    QELSTREAM *s = kv::io::lockStream(storage);
    if (s == nullptr || !isOpenedStorage(*s) || info == nullptr)
        return -1;
    const Directory directory = directoryOf(*s);
    // Working space for the lookup, kept in this scope so that it outlasts the use of raw below.
    uint8_t scratch[kDirEntrySize];
    const uint8_t *raw = dirEntryBytes(directory, entry, scratch);
    if (raw != nullptr)
        describeEntry(directory.geometry, entry, raw, info);
    return raw != nullptr ? 0 : -1;
}
