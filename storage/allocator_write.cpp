// A created document's allocator chaining the sectors it appends, and
// writing its tables after everything else.
#include "storage/allocator.h"

#include "storage/record_encoding.h"

#include <cstring>

namespace kv::storage {

namespace {

bool appendTableSectors(const Allocator &a, const SectorAppender &out, const uint32_t *table,
                        uint32_t sectors) {
    const uint32_t perSector = a.geometry.entriesPerSector();
    uint8_t sector[kLargestSectorSize];
    for (uint32_t i = 0; i < sectors; ++i) {
        encodeEntries(table + size_t{i} * perSector, perSector, sector);
        if (!out.append(out.context, sector))
            return false;
    }
    return true;
}

bool writeMiniFat(const Allocator &a, const SectorAppender &out, DOCHEADER *header) {
    uint32_t last = kFreeSect;
    const uint32_t perSector = a.geometry.entriesPerSector();
    for (uint32_t i = 0; i < *a.miniFat.sectorCount; ++i) {
        if (!chainNextSector(a, out, &header->dwFirstMiniFatSector, &last) ||
            !appendTableSectors(a, out, a.miniFat.entries() + size_t{i} * perSector, 1))
            return false;
    }
    return true;
}

// The FAT's own T sectors and the DIFAT's D sectors, marked in the FAT
// where they are about to go.
bool markOwnSectors(const Allocator &a, const WrittenTables &w) {
    const FatLayout &l = w.layout;
    for (uint32_t i = 0; i < l.fatSectors; ++i) {
        if (!setEntry(a.fat, w.firstFatSector + i, kFatSect))
            return false;
    }
    for (uint32_t j = 0; j < l.difatSectors; ++j) {
        if (!setEntry(a.fat, w.firstFatSector + l.fatSectors + j, kDifatSect))
            return false;
    }
    return true;
}

bool writeDifat(const Allocator &a, const SectorAppender &out, const WrittenTables &w,
                uint32_t firstDifatSector) {
    const uint32_t perSector = a.geometry.difatEntriesPerSector();
    const uint32_t sectors = w.layout.difatSectors;
    for (uint32_t j = 0; j < sectors; ++j) {
        uint8_t sector[kLargestSectorSize];
        const uint32_t base = kHeaderDifatEntries + j * perSector;
        for (uint32_t i = 0; i < perSector; ++i)
            putLe32(sector + 4 * i, difatEntry(w, base + i));
        putLe32(sector + 4 * perSector, j + 1 < sectors ? firstDifatSector + j + 1 : kEndOfChain);
        if (!out.append(out.context, sector))
            return false;
    }
    return true;
}

bool writeFat(const Allocator &a, const SectorAppender &out, DOCHEADER *header, WrittenTables *w) {
    w->firstFatSector = out.nextSector(out.context);
    w->layout = planFatLayout(*a.fat.sectorCount, w->firstFatSector, a.geometry);
    const FatLayout &l = w->layout;
    if (!markOwnSectors(a, *w))
        return false;
    // The table as it now stands, then free sectors up to T.
    const uint32_t tableSectors = *a.fat.sectorCount;
    if (!appendTableSectors(a, out, a.fat.entries(), tableSectors))
        return false;
    uint8_t freeSector[kLargestSectorSize];
    std::memset(freeSector, 0xFF, sizeof freeSector);
    for (uint32_t i = tableSectors; i < l.fatSectors; ++i) {
        if (!out.append(out.context, freeSector))
            return false;
    }
    // The header counts every FAT sector it lists, the free ones after the
    // table included: 7-Zip refuses a count below the sectors listed.
    *a.fat.sectorCount = l.fatSectors;
    if (l.difatSectors > 0) {
        header->dwFirstDifatSector = out.nextSector(out.context);
        header->dwDifatSectorCount = l.difatSectors;
    }
    return writeDifat(a, out, *w, header->dwFirstDifatSector);
}

} // namespace

bool chainNextSector(const Allocator &a, const SectorAppender &out, uint32_t *first,
                     uint32_t *last) {
    // The sector numbers of a created document are their places in the
    // file: the allocator's sector must be the one the next append fills.
    if (lowestFreeEntry(a.fat) != out.nextSector(out.context))
        return false;
    uint32_t head = *first;
    uint32_t tail = *first == kFreeSect ? kEndOfChain : *last;
    if (extendChain(a.fat, &head, &tail) == kFreeSect)
        return false;
    *first = head;
    *last = tail;
    return true;
}

bool writeTables(const Allocator &a, const SectorAppender &out, DOCHEADER *header,
                 WrittenTables *written) {
    return writeMiniFat(a, out, header) && writeFat(a, out, header, written);
}

uint32_t difatEntry(const WrittenTables &written, uint32_t i) {
    return i < written.layout.fatSectors ? written.firstFatSector + i : kFreeSect;
}

} // namespace kv::storage
