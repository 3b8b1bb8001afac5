#include "storage/fat_layout.h"

namespace kv::storage {
namespace {

constexpr uint32_t ceilDiv(uint64_t a, uint32_t b) {
    return static_cast<uint32_t>((a + b - 1) / b);
}

// The DIFAT sectors needed to list `fatSectors` FAT sector numbers.
constexpr uint32_t difatSectorsFor(uint32_t fatSectors) {
    return fatSectors <= kHeaderDifatEntries
               ? 0
               : ceilDiv(fatSectors - kHeaderDifatEntries, kDifatEntriesPerSector);
}

// The estimate stored files were written with.
uint32_t estimatedFatSectors(uint32_t n) {
    uint32_t t = n + n / kEntriesPerSector + 1;
    if (t > kHeaderDifatEntries) {
        const uint32_t d = (t - kHeaderDifatEntries) / kDifatEntriesPerSector + 1;
        t += 1 + d / kEntriesPerSector;
    }
    return t;
}

} // namespace

FatLayout planFatLayout(uint32_t coveredSectors, uint32_t firstFatSector) {
    uint32_t t = estimatedFatSectors(coveredSectors);
    uint32_t d = difatSectorsFor(t);
    // Every sector up to the last DIFAT sector gets a FAT entry.
    auto neededSectors = [&] {
        return ceilDiv(uint64_t{firstFatSector} + t + d, kEntriesPerSector);
    };
    while (neededSectors() > t) {
        ++t;
        d = difatSectorsFor(t);
    }
    FatLayout layout{};
    layout.fatSectors = t;
    layout.difatSectors = d;
    layout.fatArraySectors = neededSectors() > coveredSectors ? neededSectors() : coveredSectors;
    return layout;
}

} // namespace kv::storage
