/*
 * Keeps sector allocation tables, in which an entry in use holds the number of the next one in its
 * chain. A table is reached through a cell, because growing may move its block. Allocation scans
 * upward from the table's lowest-free mark and adds sectors once it passes the covered entries.
 * Freeing a chain lowers that mark, while retiring one puts it back.
 */
#include "storage/allocator.h"

#include "storage/tables.h"

#include <kuvet/memory.h>

#include <cstring>

namespace kv::storage {

namespace {

// The largest table block: whole sectors of either size below 2 GB.
constexpr uint32_t kMaxTableBytes = 0x7FFFFFF8u & ~(kLargestSectorSize - 1);

uint32_t capacityBytes(const uint32_t *table) {
    return GlobalSize(qelPtrGlobalHandle(table));
}

} // namespace

bool growTable(uint32_t **cell, uint32_t *sectorCount, uint32_t sectorSize) {
    const uint64_t needed = (uint64_t{*sectorCount} + 1) * sectorSize;
    const uint32_t capacity = capacityBytes(*cell);
    if (needed > kMaxTableBytes)
        return false;
    if (needed > capacity) {
        // With 512-byte sectors, a full 4096-byte block needs 4608 bytes and doubles to 8192, so
        // the next seven sectors need no reallocation.
        uint64_t wanted = uint64_t{capacity} * 2;
        if (wanted < needed)
            wanted = needed;
        if (wanted > kMaxTableBytes)
            wanted = kMaxTableBytes;
        auto *grown = static_cast<uint32_t *>(
            qelPtrGlobalReAlloc(*cell, static_cast<uint32_t>(wanted), GHND));
        if (grown == nullptr)
            return false;
        // New entries must read as kFreeSect, which is all ones, not as the zeros GHND asks for.
        // The whole addition is filled because later calls that fit the capacity only raise the
        // count.
        std::memset(reinterpret_cast<uint8_t *>(grown) + capacity, 0xFF, wanted - capacity);
        *cell = grown;
    }
    ++*sectorCount;
    return true;
}

uint32_t **newTable(SectorGeometry geometry) {
    uint32_t *table = allocFreeTable(1, geometry.entriesPerSector());
    uint32_t **cell = table != nullptr ? newTableCell(table) : nullptr;
    if (cell == nullptr)
        qelPtrGlobalFree(table);
    return cell;
}

// Sectors added before a failed growth stay in the table.
bool coverEntry(const AllocationTable &t, uint32_t index) {
    while (uint64_t{index} >= uint64_t{*t.sectorCount} * t.entriesPerSector) {
        if (!growTable(t.cell, t.sectorCount, t.entriesPerSector * 4))
            return false;
    }
    return true;
}

bool setEntry(const AllocationTable &t, uint32_t index, uint32_t value) {
    if (!coverEntry(t, index))
        return false;
    t.entries()[index] = value;
    if (value == kFreeSect && index < *t.lowestFree)
        *t.lowestFree = index;
    return true;
}

uint32_t allocateEntry(const AllocationTable &t) {
    // Sector numbers stop below the special values.
    for (uint32_t i = *t.lowestFree; i < kDifatSect; ++i) {
        if (i >= t.coveredEntries() && !coverEntry(t, i))
            return kFreeSect;
        if (t.entries()[i] == kFreeSect) {
            // The new entry is a complete chain of one until something links it on.
            t.entries()[i] = kEndOfChain;
            *t.lowestFree = i + 1;
            return i;
        }
    }
    return kFreeSect;
}

uint32_t extendChain(const AllocationTable &t, uint32_t *first, uint32_t *last) {
    const uint32_t entry = allocateEntry(t);
    if (entry == kFreeSect)
        return kFreeSect;
    // An empty chain has kEndOfChain as its last entry. On failure above, both ends are still
    // unchanged.
    if (*last == kEndOfChain)
        *first = entry;
    else
        t.entries()[*last] = entry;
    *last = entry;
    return entry;
}

uint32_t lowestFreeEntry(const AllocationTable &t) {
    uint32_t i = *t.lowestFree;
    while (i < t.coveredEntries() && t.entries()[i] != kFreeSect)
        ++i;
    return i;
}

// Restoring the mark keeps allocateEntry from reusing freed entries below it until the mark is
// lowered again.
uint32_t retireChain(const AllocationTable &t, uint32_t start) {
    const uint32_t lowest = *t.lowestFree;
    const uint32_t freed = freeChain(t, start);
    *t.lowestFree = lowest;
    return freed;
}

uint32_t freeChain(const AllocationTable &t, uint32_t start) {
    return freeChainIn(t.entries(), t.coveredEntries(), t.lowestFree, start);
}

uint32_t freeChainIn(uint32_t *entries, size_t count, uint32_t *lowestFree, uint32_t start) {
    // Each entry is set free as the walk passes it, so an entry met again
    // reads as free and a loop ends the walk.
    uint32_t freed = 0;
    // The bound also ends the walk at kEndOfChain, which is above any covered index.
    for (uint32_t i = start; i < count && entries[i] != kFreeSect; ++freed) {
        const uint32_t next = entries[i];
        entries[i] = kFreeSect;
        if (i < *lowestFree)
            *lowestFree = i;
        i = next;
    }
    return freed;
}

} // namespace kv::storage
