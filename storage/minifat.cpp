// The MiniFAT: the chains of the mini stream's 64-byte sectors.
#include "storage/tables.h"

#include <kuvet/memory.h>

namespace kv::storage {

// Null can mean no MiniFAT, an empty chain, an unreadable first sector or no memory; only
// `outOfMemory` tells the last apart. It may also be set beside a table that is not null, which
// the caller must then free.
uint32_t *docLoadMiniFat(const ByteSource &source, SectorGeometry geometry, Table fat,
                         uint32_t firstSector, uint32_t miniFatSectors, bool *outOfMemory) {
    if (miniFatSectors == 0)
        return nullptr;
    SectorChain chain;
    const bool chained =
        followChain(fat, firstSector, miniFatSectors, &chain) != ChainStop::kNoMemory;
    // Sized by the header's count, which also limits the chain, so a shorter chain leaves free
    // entries at the end.
    uint32_t *miniFat =
        chain.count == 0 ? nullptr : allocFreeTable(miniFatSectors, geometry.entriesPerSector());
    if (outOfMemory != nullptr)
        *outOfMemory = !chained || (chain.count > 0 && miniFat == nullptr);
    for (size_t i = 0; miniFat != nullptr && i < chain.count; ++i) {
        const size_t got = readTableSector(source, geometry, chain.sectors[i],
                                           miniFat + i * geometry.entriesPerSector());
        if (i == 0 && got < 4) {
            qelPtrGlobalFree(miniFat);
            miniFat = nullptr;
        }
    }
    releaseChain(&chain);
    return miniFat;
}

} // namespace kv::storage
