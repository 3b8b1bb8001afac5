#include "storage/chain.h"
#include "storage/reasons.h"

#include "port/last_reason.h"

#include "storage/grow_array.h"
#include "storage/records.h"
#include "storage/visited_set.h"

#include <cerrno>
#include <cstdlib>

namespace kv::storage {

namespace {

// The set of a chain that stepped back, holding what it met so far.
bool buildVisited(VisitedSet *visited, size_t universe, const SectorChain &chain) {
    if (!visited->allocate(universe))
        return false;
    for (size_t i = 0; i < chain.count; ++i)
        visited->insert(chain.sectors[i]);
    return true;
}

ChainStop noMemory() {
    failBecause(StorageReason::kNoRoomForChain);
    return ChainStop::kNoMemory;
}

} // namespace

ChainStop followChain(Table table, uint32_t start, size_t limit, SectorChain *chain) {
    releaseChain(chain);
    // A chain never holds more distinct sectors than the table has entries.
    if (limit > table.count)
        limit = table.count + 1;
    size_t capacity = 0;
    VisitedSet visited;
    uint32_t sector = start;
    for (;;) {
        if (chain->count == limit)
            return ChainStop::kLimit;
        if (sector == kEndOfChain)
            return ChainStop::kEnd;
        if (sector >= table.count)
            return ChainStop::kOutside;
        // A strictly rising chain cannot meet a sector twice; only a step
        // back needs the set, built then from what the chain holds so far.
        if (chain->count > 0 && sector <= chain->sectors[chain->count - 1] && !visited.ready() &&
            !buildVisited(&visited, table.count, *chain))
            return noMemory();
        if (visited.ready() && !visited.insert(sector))
            return ChainStop::kRepeat;
        if (chain->count == capacity && !growArray(&chain->sectors, &capacity, 32, limit))
            return noMemory();
        chain->sectors[chain->count++] = sector;
        sector = table.entries[sector];
    }
}

void releaseChain(SectorChain *chain) {
    std::free(chain->sectors);
    chain->sectors = nullptr;
    chain->count = 0;
}

uint32_t chainSectorAt(Table table, uint32_t start, uint64_t steps) {
    // More steps than entries can only go round a loop.
    if (steps >= table.count && steps > 0)
        return kEndOfChain;
    uint32_t sector = start;
    for (uint64_t i = 0; i < steps; ++i) {
        if (sector >= table.count)
            return kEndOfChain;
        sector = table.entries[sector];
    }
    return sector < table.count ? sector : kEndOfChain;
}

uint32_t chainLastSector(Table table, uint32_t start) {
    uint32_t sector = start;
    for (size_t i = 0; i < table.count && sector < table.count; ++i) {
        const uint32_t next = table.entries[sector];
        if (next >= table.count)
            return sector;
        sector = next;
    }
    return sector;
}

} // namespace kv::storage
