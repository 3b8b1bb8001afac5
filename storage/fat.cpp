// The FAT: the chains of all regular sectors.
#include "storage/tables.h"

#include <kuvet/memory.h>

#include <cstring>

namespace kuvet::storage {

size_t readTableSector(const ByteSource &source, uint32_t sector, uint32_t *entries) {
    if (sector >= kDifatSect) // free, end of chain and the marks are no place in the file
        return 0;
    uint8_t bytes[kSectorSize];
    const size_t got = readAt(source, sectorOffset(sector), bytes, sizeof bytes);
    decodeEntries(bytes, got, entries);
    return got;
}

uint32_t *allocFreeTable(uint32_t sectors) {
    auto *table = static_cast<uint32_t *>(qelPtrGlobalAlloc(sectors * kSectorSize));
    if (table != nullptr)
        std::memset(table, 0xFF, size_t{sectors} * kSectorSize);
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

uint32_t *docLoadFat(const ByteSource &source, const uint32_t *difat, uint32_t fatSectors) {
    uint32_t *fat = fatSectors == 0 ? nullptr : allocFreeTable(fatSectors);
    if (fat == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < fatSectors; ++i) {
        const size_t got = readTableSector(source, difat[i], fat + size_t{i} * kEntriesPerSector);
        if (i == 0 && got < 4) {
            qelPtrGlobalFree(fat);
            return nullptr;
        }
    }
    return fat;
}

} // namespace kuvet::storage
