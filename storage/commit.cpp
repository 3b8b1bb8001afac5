// qelCloseStorage of a created document.  The root storage commits: after
// every stream's data, it appends the directory, the MiniFAT, the FAT and,
// for large documents, the DIFAT, then writes the header over the
// placeholder at offset 0.  Sub-storages write nothing.
//
// The file after a commit: the header; stream and mini stream sectors in
// the order they were written; the directory; the MiniFAT; T FAT sectors; D
// DIFAT sectors.  The directory, MiniFAT and FAT chains are contiguous.
#include "storage/fat_layout.h"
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

bool writeTableSectors(const QELSTREAM &s, const uint32_t *table, uint32_t sectors) {
    const SectorGeometry g = documentOf(s)->geometry;
    const uint32_t perSector = g.entriesPerSector();
    uint8_t sector[kLargestSectorSize];
    for (uint32_t i = 0; i < sectors; ++i) {
        encodeEntries(table + size_t{i} * perSector, perSector, sector);
        if (!appendToContainer(s, sector, static_cast<int32_t>(g.sectorSize)))
            return false;
    }
    return true;
}

bool writeMiniFat(const QELSTREAM &s) {
    Document *w = documentOf(s);
    uint32_t last = kFreeSect;
    for (uint32_t i = 0; i < w->header.dwMiniFatSectorCount; ++i) {
        if (!chainSector(s, &w->header.dwFirstMiniFatSector, &last) ||
            !writeTableSectors(s, *s.miniFatTable + size_t{i} * w->geometry.entriesPerSector(), 1))
            return false;
    }
    return true;
}

// The FAT number i of the document whose FAT sectors start at first.
uint32_t difatEntry(const FatLayout &layout, uint32_t first, uint32_t i) {
    return i < layout.fatSectors ? first + i : kFreeSect;
}

// Marks the FAT's and the DIFAT's own sectors, then writes T FAT sectors and
// D DIFAT sectors; returns the layout used.
bool writeFat(const QELSTREAM &s, FatLayout *layout, uint32_t *first) {
    Document *w = documentOf(s);
    DOCHEADER &h = w->header;
    const SectorGeometry g = w->geometry;
    const AllocationTable fat = fatAllocation(s);
    *first = endSector(*w);
    *layout = planFatLayout(h.dwFatSectorCount, *first, g);
    const FatLayout &l = *layout;
    for (uint32_t i = 0; i < l.fatSectors; ++i) {
        if (!setEntry(fat, *first + i, kFatSect))
            return false;
    }
    for (uint32_t j = 0; j < l.difatSectors; ++j) {
        if (!setEntry(fat, *first + l.fatSectors + j, kDifatSect))
            return false;
    }
    // The table as it now stands, then free sectors up to T.
    const uint32_t tableSectors = h.dwFatSectorCount;
    if (!writeTableSectors(s, *s.fatTable, tableSectors))
        return false;
    uint8_t freeSector[kLargestSectorSize];
    std::memset(freeSector, 0xFF, sizeof freeSector);
    for (uint32_t i = tableSectors; i < l.fatSectors; ++i) {
        if (!appendToContainer(s, freeSector, static_cast<int32_t>(g.sectorSize)))
            return false;
    }
    // The header counts every FAT sector it lists, the free ones after the
    // table included: 7-Zip refuses a count below the sectors listed.
    h.dwFatSectorCount = l.fatSectors;
    if (l.difatSectors > 0) {
        h.dwFirstDifatSector = endSector(*w);
        h.dwDifatSectorCount = l.difatSectors;
    }
    for (uint32_t j = 0; j < l.difatSectors; ++j) {
        uint8_t sector[kLargestSectorSize];
        const uint32_t perSector = g.difatEntriesPerSector();
        const uint32_t base = kHeaderDifatEntries + j * perSector;
        for (uint32_t i = 0; i < perSector; ++i)
            putLe32(sector + 4 * i, difatEntry(l, *first, base + i));
        const uint32_t next = j + 1 < l.difatSectors ? h.dwFirstDifatSector + j + 1 : kEndOfChain;
        putLe32(sector + 4 * perSector, next);
        if (!appendToContainer(s, sector, static_cast<int32_t>(g.sectorSize)))
            return false;
    }
    return true;
}

// The header over the placeholder: the record, then its 109 DIFAT entries,
// the first min(109, T) FAT sector numbers and free entries after them
// (7-Zip refuses zero bytes there).
bool writeHeader(const QELSTREAM &s, const FatLayout &layout, uint32_t first) {
    Document *w = documentOf(s);
    uint8_t raw[kHeaderRecordSize + 4 * kHeaderDifatEntries];
    encodeHeader(w->header, raw);
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        putLe32(raw + kHeaderRecordSize + 4 * i, difatEntry(layout, first, i));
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
        for (uint32_t at = rootEntry.dwStartSector, hops = 0;
             at < endSector(*w) && hops < w->miniStream.sectors; ++hops) {
            const uint32_t next = (*root.fatTable)[at];
            (*root.fatTable)[at] = kFreeSect;
            at = next;
        }
        w->miniStream.sectors = 0;
        w->miniStream.tail = kFreeSect;
    }
    if (w->miniStream.sectors == 0)
        rootEntry.dwStartSector = kEndOfChain;
    FatLayout layout{};
    uint32_t first = 0;
    const bool written = writeDirectory(root) && writeMiniFat(root) &&
                         writeFat(root, &layout, &first) && writeHeader(root, layout, first);
    // Data of a stream still open is not in the file: that is a failure too.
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
    return result;
}

} // namespace kv::storage
