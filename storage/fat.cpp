// The FAT: the chains of all regular sectors.
#include "storage/tables.h"

#include <kuvet/memory.h>

#include <cstring>

namespace kv::storage {

// Returns the number of bytes read, which callers compare with 4 to learn whether even one whole
// entry arrived. A special sector number gives 0 and leaves `entries` as the caller filled it.
size_t readTableSector(const ByteSource &source, SectorGeometry geometry, uint32_t sector,
                       uint32_t *entries) {
    if (sector >= kDifatSect) // free, end of chain and the marks are no place in the file
        return 0;
    uint8_t bytes[kLargestSectorSize];
    const size_t got = readAt(source, geometry.offset(sector), bytes, geometry.sectorSize);
    decodeEntries(bytes, got, entries);
    return got;
}

uint32_t *allocFreeTable(uint32_t sectors, uint32_t entriesPerSector) {
    // Multiplied in 64 bits: 16777216 sectors of 128 entries need 2^33 bytes, which would wrap to
    // 0 in 32 bits and slip past the limit.
    const uint64_t bytes = uint64_t{sectors} * entriesPerSector * 4;
    if (bytes > 0x7FFFFFFF)
        return nullptr;
    auto *table = static_cast<uint32_t *>(qelPtrGlobalAlloc(static_cast<uint32_t>(bytes)));
    // All bits set makes each entry 0xFFFFFFFF, a free sector, so parts of the table that no read
    // fills hold no links.
    if (table != nullptr)
        std::memset(table, 0xFF, static_cast<size_t>(bytes));
    return table;
}

uint32_t **newTableCell(uint32_t *table) {
    auto **cell = static_cast<uint32_t **>(qelPtrGlobalAlloc(sizeof(uintptr_t)));
    if (cell != nullptr)
        *cell = table;
    return cell;
}

void freeTableCell(uint32_t **cell) {
    if (cell == nullptr)
        return;
    qelPtrGlobalFree(*cell);
    qelPtrGlobalFree(cell);
}

uint32_t *docLoadFat(const ByteSource &source, SectorGeometry geometry, const uint32_t *difat,
                     uint32_t fatSectors) {
    const uint32_t perSector = geometry.entriesPerSector();
    uint32_t *fat = fatSectors == 0 ? nullptr : allocFreeTable(fatSectors, perSector);
    if (fat == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < fatSectors; ++i) {
        const size_t got = readTableSector(source, geometry, difat[i], fat + size_t{i} * perSector);
        // Only the first sector is required to yield an entry; a later one that cannot be read
        // leaves its stretch free and the load goes on.
        if (i == 0 && got < 4) {
            qelPtrGlobalFree(fat);
            return nullptr;
        }
    }
    return fat;
}

} // namespace kv::storage
