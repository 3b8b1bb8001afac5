// A compound document being created: the state every handle of it shares,
// and the operations the creating, writing and committing code have in
// common.
//
// Every handle of a created document (the root storage, sub-storages, the
// inner handles of streams) is a copy of the container's record.  They share
// through its compound-document fields the Document (kind kCreate,
// storage/document_object.h): where the next sector goes, the tables (room
// to grow; the header's counts say how much is in use), the directory's
// entries and what the mini stream looks like.
// Nothing of a created handle reads or writes the container through the
// handle itself: all sector data goes through `container`, appended at the
// document's own end offset.  Transfers on a created handle are refused.
#ifndef KUVET_STORAGE_WRITER_H
#define KUVET_STORAGE_WRITER_H

#include "io/stream_record.h"
#include "storage/allocator.h"
#include "storage/document_object.h"
#include "storage/records.h"
#include "storage/tables.h"

#include <cstdint>

namespace kv::storage {

using io::QELSTREAM;

inline constexpr uint32_t kPendingSize = 4096; // a stream's data gathers in bursts of 8 sectors

// What the pendingData block points at: the stream's pending bytes, then
// where its chain of regular sectors (or of mini sectors) ends, so appending
// never walks it, and the sector a rewrite last reached, so rewriting a run
// after a seek back walks the chain once, not from its start for every
// sector.  A created stream's chain only ever grows at its end, so the
// place stays right.  A stream is in regular sectors or in mini sectors,
// never both.
struct PendingData {
    uint8_t bytes[kPendingSize];
    uint32_t lastSector;     // kEndOfChain while the stream has no sector
    uint32_t lastMiniSector; // kEndOfChain while the stream has no mini sector
    uint32_t rewriteIndex;   // index in the chain of rewriteSector
    uint32_t rewriteSector;  // kEndOfChain until a rewrite reached one
    // Stream offsets, 64-bit so that a stream of 4096-byte sectors passes
    // 4 GiB and is still positioned anywhere in it (the record's 32-bit
    // fields cannot hold them):
    uint64_t position; // where the next write goes
    uint64_t base;     // the offset of bytes[0]: everything before it is in sectors
    uint64_t size;     // the furthest position written
};

// The whole size of a created stream's entry, the high half included.
inline uint64_t entrySize64(const DIRENTRY &e) {
    return uint64_t{le32(e.abSizeHigh)} << 32 | e.dwStreamSize;
}

// The I/O procedure of created handles: every transfer is refused, so a
// read or write on one cannot reach the container's buffer behind the
// writer's back.
intptr_t refuseTransfers(intptr_t cookie, int32_t operation, intptr_t a, intptr_t b);

// A handle of a document being created (or created and committed).  The
// container holds the document's cells too, but it is none of these: its
// transfers are its own.
inline bool isCreatedHandle(const QELSTREAM &s) {
    return documentKindOf(s) == DocumentKind::kCreate && s.ioProc == refuseTransfers;
}
inline bool isCreatedStorage(const QELSTREAM &s) {
    return isCreatedHandle(s) && s.isStream == 0;
}
inline bool isCreatedStream(const QELSTREAM &s) {
    return isCreatedHandle(s) && s.isStream == 1 && s.pendingData != 0;
}

inline EntryTable entriesOf(const QELSTREAM &s) {
    return EntryTable{static_cast<DIRENTRY **>(*s.dirEntries)};
}
inline uint32_t entryCount(const QELSTREAM &s) {
    return static_cast<uint32_t>(*s.dirCount);
}
inline DIRENTRY &entryOf(const QELSTREAM &s) {
    return entriesOf(s)[s.dirIndex];
}
inline DIRENTRY &rootEntryOf(const QELSTREAM &s) {
    return entriesOf(s)[0];
}
PendingData *pendingOf(const QELSTREAM &s);

// The document's two tables, as the allocator sees them.
inline AllocationTable fatAllocation(const QELSTREAM &s) {
    Document *d = documentOf(s);
    return AllocationTable{&d->tables.fat, &d->header.dwFatSectorCount,
                           d->geometry.entriesPerSector(), &d->tables.fatLowestFree};
}
inline AllocationTable miniFatAllocation(const QELSTREAM &s) {
    Document *d = documentOf(s);
    return AllocationTable{&d->tables.miniFat, &d->header.dwMiniFatSectorCount,
                           d->geometry.entriesPerSector(), &d->tables.miniLowestFree};
}

// ---- the container (container_writes.cpp)

// The sector that the next append starts.
inline uint32_t endSector(const Document &d) {
    return static_cast<uint32_t>(d.container.endOffset / d.geometry.sectorSize - 1);
}
// Appends count bytes at the document's end offset; false (and the document
// marked failed) when they did not all go.  Bytes below 2^31 - 1 go through
// the container's own seek and write; bytes past it (documents of 4096-byte
// sectors) by pwrite to a file container, or through an I/O procedure's
// QEL_IO_WRITE_AT.
bool appendToContainer(const QELSTREAM &s, const void *data, int32_t count);
bool appendZeroSector(const QELSTREAM &s);
// Writes bytes over what was appended before, at offset; the container is
// left after them (placeAtEnd moves it back).
bool writeInContainer(const QELSTREAM &s, int64_t offset, const void *data, int32_t count);
// Writes out a file container's buffer (memory blocks and I/O procedures
// have none to write); false on failure, and the document is marked failed.
bool flushContainer(const QELSTREAM &s);
// Moves the container to the document's end.
bool placeAtEnd(const QELSTREAM &s);

// ---- the allocator (fat_writer.cpp)

// The document's allocator, and the appends at its end that its sectors
// and tables go by.
Allocator allocatorOf(const QELSTREAM &s);
SectorAppender appenderOf(const QELSTREAM &s);

// Chains a new sector after *last (kEndOfChain: the chain is empty and
// *first becomes the sector): the lowest free one, which in a document
// being created is the one the next append starts.  False when the FAT
// cannot grow.
bool chainSector(const QELSTREAM &s, uint32_t *first, uint32_t *last);

// ---- entries (create.cpp, commit.cpp, stream_finish.cpp)

void docInitHeader(uintptr_t handle, int32_t kind);
// Hangs entry newIndex into the sibling tree of parent's entry.
void docLinkEntry(uint32_t newIndex, const QELSTREAM &parent);
void releasePendingData(QELSTREAM *s);

// docClose of a created stream's inner handle: places what is pending, frees
// the inner handle and returns 1.
int32_t closeCreatedStream(uintptr_t inner);
// qelCloseStorage of a created storage: the root commits (0, or -1 when any
// write of the document failed); every storage is freed.
int32_t closeCreatedStorage(uintptr_t storage);
// Frees the document's tables and state once its last handle is gone.
void releaseIfUnused(const QELSTREAM &s);

} // namespace kv::storage

#endif
