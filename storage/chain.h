// Chains of sectors through an allocation table (FAT or MiniFAT), followed
// once into an array of sector numbers so that reading is indexing.
//
// Every walk ends: at the end-of-chain mark, at a number outside the table
// (free and other special values included), at a sector already met, or at
// the limit the caller gives (the sectors a stream's size needs).
#ifndef KUVET_STORAGE_CHAIN_H
#define KUVET_STORAGE_CHAIN_H

#include <cstddef>
#include <cstdint>

namespace kv::storage {

struct Table {
    const uint32_t *entries; // may be null when count is 0
    size_t count;
};

struct SectorChain {
    uint32_t *sectors = nullptr; // malloc'd; null while empty
    size_t count = 0;
};

enum class ChainStop {
    kEnd,      // the end-of-chain mark
    kLimit,    // as many sectors as asked for
    kOutside,  // a number outside the table
    kRepeat,   // a sector already met: the chain loops
    kNoMemory, // the array could not grow
};

// Follows the chain from start, keeping at most limit sectors; on return the
// chain holds every sector met before the stop.  Costs one step per sector
// (a visited set is only built once the chain turns back on itself).
ChainStop followChain(Table table, uint32_t start, size_t limit, SectorChain *chain);
void releaseChain(SectorChain *chain);

// The sector steps links after start, or kEndOfChain when the chain ends,
// leaves the table or loops before that.
uint32_t chainSectorAt(Table table, uint32_t start, uint64_t steps);
// The last sector of the chain from start: the one whose entry ends it, or
// where the walk has to stop (a link outside the table, a loop).
uint32_t chainLastSector(Table table, uint32_t start);

} // namespace kv::storage

#endif
