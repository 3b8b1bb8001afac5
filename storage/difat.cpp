// The DIFAT: where the FAT sectors are.
#include "storage/tables.h"

#include "storage/visited_set.h"

#include <kuvet/memory.h>

#include <cstring>

namespace kv::storage {

namespace {

// Fills entries [done, done + wanted) from one DIFAT sector; returns the
// number of the next DIFAT sector, or kEndOfChain when this one came short.
uint32_t readDifatSector(const ByteSource &source, SectorGeometry geometry, uint32_t sector,
                         uint32_t *entries, uint32_t wanted) {
    // The sector's words, the link to the next one last.
    uint32_t words[kLargestSectorSize / 4];
    const size_t got = readTableSector(source, geometry, sector, words);
    const size_t whole = got / 4 < wanted ? got / 4 : wanted;
    std::memcpy(entries, words, whole * 4);
    return got == geometry.sectorSize ? words[geometry.difatEntriesPerSector()] : kEndOfChain;
}

} // namespace

Table tableOf(const uint32_t *entries) {
    if (entries == nullptr)
        return Table{nullptr, 0};
    return Table{entries, GlobalSize(qelPtrGlobalHandle(entries)) / sizeof(uint32_t)};
}

uint32_t *docLoadDifat(const ByteSource &source, SectorGeometry geometry, const DOCHEADER &header,
                       uint64_t fileSectors) {
    const uint32_t count = header.dwFatSectorCount;
    auto *difat = static_cast<uint32_t *>(qelPtrGlobalAlloc(count * uint32_t{4}));
    if (difat == nullptr)
        return nullptr;
    std::memset(difat, 0xFF, size_t{count} * 4);

    const uint32_t inHeader = count < kHeaderDifatEntries ? count : kHeaderDifatEntries;
    uint8_t bytes[kHeaderDifatEntries * 4];
    const size_t got = readAt(source, kHeaderRecordSize, bytes, size_t{inHeader} * 4);
    decodeEntries(bytes, got, difat);

    // The DIFAT sectors form a chain of their own; a number outside the
    // file, or one met before, ends it.
    uint32_t done = inHeader;
    uint32_t sector = header.dwFirstDifatSector;
    VisitedSet seen;
    for (uint32_t i = 0; i < header.dwDifatSectorCount && done < count; ++i) {
        if (sector >= fileSectors || (!seen.ready() && !seen.allocate(fileSectors)) ||
            !seen.insert(sector))
            break;
        const uint32_t missing = count - done;
        const uint32_t perSector = geometry.difatEntriesPerSector();
        const uint32_t wanted = missing < perSector ? missing : perSector;
        sector = readDifatSector(source, geometry, sector, difat + done, wanted);
        done += wanted;
    }
    return difat;
}

} // namespace kv::storage
