#include "storage/fat_layout.h"

namespace kv::storage {
namespace {

constexpr uint32_t ceilDiv(uint64_t a, uint32_t b) {
    return static_cast<uint32_t>((a + b - 1) / b);
}

// The DIFAT sectors needed to list `fatSectors` FAT sector numbers.
constexpr uint32_t difatSectorsFor(uint32_t fatSectors, SectorGeometry g) {
    return fatSectors <= kHeaderDifatEntries
               ? 0
               : ceilDiv(fatSectors - kHeaderDifatEntries, g.difatEntriesPerSector());
}

// The estimate stored files were written with.
uint32_t estimatedFatSectors(uint32_t n, SectorGeometry g) {
    uint32_t t = n + n / g.entriesPerSector() + 1;
    if (t > kHeaderDifatEntries) {
        const uint32_t d = (t - kHeaderDifatEntries) / g.difatEntriesPerSector() + 1;
        t += 1 + d / g.entriesPerSector();
    }
    return t;
}

} // namespace

FatLayout planFatLayout(uint32_t coveredSectors, uint32_t firstFatSector, SectorGeometry g) {
    uint32_t t = estimatedFatSectors(coveredSectors, g);
    uint32_t d = difatSectorsFor(t, g);
    // Every sector up to the last DIFAT sector gets a FAT entry.
    auto neededSectors = [&] {
        return ceilDiv(uint64_t{firstFatSector} + t + d, g.entriesPerSector());
    };
    while (neededSectors() > t) {
        ++t;
        d = difatSectorsFor(t, g);
    }
    FatLayout layout{};
    layout.fatSectors = t;
    layout.difatSectors = d;
    layout.fatArraySectors = neededSectors() > coveredSectors ? neededSectors() : coveredSectors;
    return layout;
}

} // namespace kv::storage
