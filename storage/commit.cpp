// qelCloseStorage of a created document.  The root storage commits: after
// every stream's data, it appends the directory, the allocator appends its
// tables (the MiniFAT, the FAT and, for large documents, the DIFAT:
// allocator_write.cpp), then the header goes over the placeholder at
// offset 0.  Sub-storages write nothing.
//
// The file after a commit: the header; stream and mini stream sectors in
// the order they were written; the directory; the MiniFAT; T FAT sectors; D
// DIFAT sectors.  The directory, MiniFAT and FAT chains are contiguous.
#include "port/last_reason.h"
#include "storage/reasons.h"
#include "storage/record_encoding.h"
#include "storage/writer.h"

#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <cstring>

namespace kv::storage {

namespace {

bool writeDirectory(const QELSTREAM &s) {
    Document *w = documentOf(s);
    const SectorGeometry g = w->geometry;
    const uint32_t count = entryCount(s);
    const uint32_t perSector = g.dirEntriesPerSector();
    uint32_t last = kFreeSect;
    uint32_t sectors = 0;
    for (uint32_t first = 0; first < count; first += perSector, ++sectors) {
        if (!chainSector(s, &w->header.dwFirstDirSector, &last))
            return false;
        // Slots the last sector does not fill stay zero bytes.
        uint8_t sector[kLargestSectorSize] = {};
        for (uint32_t i = first; i < count && i < first + perSector; ++i)
            encodeDirEntry(entriesOf(s)[i], sector + (i - first) * kDirEntrySize);
        if (!appendToContainer(s, sector, static_cast<int32_t>(g.sectorSize)))
            return false;
    }
    // Version 4 counts its directory sectors; version 3 keeps the field 0.
    if (g.sizeHighCounts)
        putLe32(w->header.abDirSectorCount, sectors);
    return true;
}

// The header over the placeholder: the record, then its 109 DIFAT entries,
// the first min(109, T) FAT sector numbers and free entries after them
// (7-Zip refuses zero bytes there).
bool writeHeader(const QELSTREAM &s, const WrittenTables &tables) {
    Document *w = documentOf(s);
    uint8_t raw[kHeaderRecordSize + 4 * kHeaderDifatEntries];
    encodeHeader(w->header, raw);
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        putLe32(raw + kHeaderRecordSize + 4 * i, difatEntry(tables, i));
    const auto size = static_cast<int32_t>(sizeof raw);
    if (!flushContainer(s) || !writeInContainer(s, 0, raw, size))
        return false;
    // The header goes out now, so a container that cannot take it fails
    // here and not unseen at its close.
    return flushContainer(s);
}

int32_t commit(const QELSTREAM &root) {
    Document *w = documentOf(root);
    // An empty mini stream has no sector: its chain ends at once (7-Zip
    // refuses a free start sector there, and a chain longer than the mini
    // stream's size).  The first sector an empty stream gave it stays in
    // the file as a free sector of zeros.
    DIRENTRY &rootEntry = rootEntryOf(root);
    if (w->miniStream.sectors > 0 && rootEntry.dwStreamSize == 0) {
        retireChain(fatAllocation(root), rootEntry.dwStartSector);
        w->miniStream.sectors = 0;
        w->miniStream.tail = kFreeSect;
    }
    if (w->miniStream.sectors == 0)
        rootEntry.dwStartSector = kEndOfChain;
    WrittenTables tables{};
    const bool written = writeDirectory(root) &&
                         writeTables(allocatorOf(root), appenderOf(root), &w->header, &tables) &&
                         writeHeader(root, tables);
    // Data of a stream still open is not in the file: that is a failure too.
    if (w->container.farWriteRefused)
        failBecause(StorageReason::kNoFarWrites);
    return written && !w->container.failed && w->handles.openStreams == 0 ? 0 : -1;
}

// The container no longer holds the document's cells: reopening through it
// cannot reach freed tables.
void detachFromContainer(const QELSTREAM &root) {
    QELSTREAM *c = io::lockStream(root.container);
    if (c != nullptr && c->docHeader == root.docHeader)
        detachDocument(*c);
}

} // namespace

void releaseIfUnused(const QELSTREAM &s) {
    const Document *w = documentOf(s);
    if (w->handles.committed && w->handles.live == 0)
        freeDocument(documentOf(s));
}

int32_t closeCreatedStorage(uintptr_t handle) {
    kv::ReasonScope scope;
    QELSTREAM *s = io::lockStream(handle);
    Document *w = documentOf(*s);
    int32_t result = 0;
    if (s->ownsTables && !w->handles.committed) {
        result = commit(*s);
        w->handles.committed = 1;
        detachFromContainer(*s);
    }
    --w->handles.live;
    releaseIfUnused(*s);
    GlobalFree(handle);
    return scope.status(result);
}

} // namespace kv::storage
