// Growing the FAT and the MiniFAT of a created document.
//
// A table always covers (its header count × 128) entries, and grows one
// sector at a time as far as the header is concerned; the block behind it
// grows geometrically, so appending sector after sector does not copy the
// whole table again every 128 sectors.  Entries past the header's count are
// free (0xFFFFFFFF), like those of a fresh sector.
#include "storage/writer.h"

#include <kuvet/memory.h>

#include <cstring>

namespace kv::storage {

namespace {

constexpr uint32_t kMaxTableBytes = 0x7FFFFFF8u & ~(kSectorSize - 1);

uint32_t capacityBytes(const uint32_t *table) {
    return GlobalSize(qelPtrGlobalHandle(table));
}

// Makes sure the entry lies inside the table, growing it sector by sector.
bool cover(uint32_t **cell, uint32_t *sectorCount, uint32_t entry) {
    while (uint64_t{entry} >= uint64_t{*sectorCount} * kEntriesPerSector) {
        if (!growTable(cell, sectorCount))
            return false;
    }
    return true;
}

} // namespace

bool growTable(uint32_t **cell, uint32_t *sectorCount) {
    const uint64_t needed = (uint64_t{*sectorCount} + 1) * kSectorSize;
    const uint32_t capacity = capacityBytes(*cell);
    if (needed > kMaxTableBytes)
        return false;
    if (needed > capacity) {
        uint64_t wanted = uint64_t{capacity} * 2;
        if (wanted < needed)
            wanted = needed;
        if (wanted > kMaxTableBytes)
            wanted = kMaxTableBytes;
        auto *grown = static_cast<uint32_t *>(
            qelPtrGlobalReAlloc(*cell, static_cast<uint32_t>(wanted), GHND));
        if (grown == nullptr)
            return false;
        std::memset(reinterpret_cast<uint8_t *>(grown) + capacity, 0xFF, wanted - capacity);
        *cell = grown;
    }
    ++*sectorCount;
    return true;
}

uint32_t **newTable() {
    uint32_t *table = allocFreeTable(1, kEntriesPerSector);
    uint32_t **cell = table != nullptr ? newTableCell(table) : nullptr;
    if (cell == nullptr)
        qelPtrGlobalFree(table);
    return cell;
}

bool chainSector(const QELSTREAM &s, uint32_t *first, uint32_t *last) {
    DocumentWriter *w = writerOf(s);
    const uint32_t sector = endSector(*w);
    if (!docSetFatEntry(&w->header, s.fatTable, sector, kEndOfChain))
        return false;
    if (*first == kFreeSect)
        *first = sector;
    else
        (*s.fatTable)[*last] = sector;
    *last = sector;
    return true;
}

int32_t docSetFatEntry(DOCHEADER *header, uint32_t **fat, uint32_t sector, uint32_t value) {
    if (!cover(fat, &header->dwFatSectorCount, sector))
        return 0;
    (*fat)[sector] = value;
    return 1;
}

int32_t docSetMiniFatEntry(DOCHEADER *header, uint32_t **miniFat, uint32_t miniSector,
                           uint32_t value) {
    if (!cover(miniFat, &header->dwMiniFatSectorCount, miniSector))
        return 0;
    (*miniFat)[miniSector] = value;
    return 1;
}

} // namespace kv::storage
