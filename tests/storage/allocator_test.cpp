// The allocator over a document's tables: lowest free entry first, growth
// one table sector at a time, chains freed and their entries taken again
// (or retired, for documents written front to back), and its tables written.
#include "storage/allocator.h"
#include "storage/tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kv::storage;

struct TestTable {
    explicit TestTable(SectorGeometry g) : cell(newTable(g)) {
        table = AllocationTable{cell, &sectors, g.entriesPerSector(), &lowestFree};
    }
    ~TestTable() { freeTableCell(cell); }
    std::vector<uint32_t> chain(uint32_t start) const {
        std::vector<uint32_t> out;
        for (uint32_t i = start; i < table.coveredEntries() && out.size() < 100000;
             i = table.entries()[i])
            out.push_back(i);
        return out;
    }
    uint32_t **cell;
    uint32_t sectors = 1;
    uint32_t lowestFree = 0;
    AllocationTable table{};
};

TEST(Allocator, HandsOutEntriesInOrderAndGrowsATableSectorAtATime) {
    for (const uint16_t shift : {uint16_t{9}, uint16_t{12}}) {
        const SectorGeometry g = geometryOf(shift);
        SCOPED_TRACE(g.sectorSize);
        TestTable t(g);
        ASSERT_NE(t.cell, nullptr);
        uint32_t first = kEndOfChain, last = kEndOfChain;
        const uint32_t n = g.entriesPerSector() * 2 + 1;
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(extendChain(t.table, &first, &last), i);
        EXPECT_EQ(t.sectors, 3u) << "covers the entries in whole table sectors";
        EXPECT_EQ(t.chain(first).size(), n);
        EXPECT_EQ(t.table.entries()[last], kEndOfChain);
        EXPECT_EQ(t.table.entries()[n], kFreeSect) << "the rest of the last sector is free";
    }
}

TEST(Allocator, FreedChainsAreTakenAgainLowestFirst) {
    TestTable t(geometryOf(9));
    uint32_t a = kEndOfChain, aLast = kEndOfChain, b = kEndOfChain, bLast = kEndOfChain;
    for (int i = 0; i < 3; ++i) { // a: 0 2 4, b: 1 3 5
        extendChain(t.table, &a, &aLast);
        extendChain(t.table, &b, &bLast);
    }
    EXPECT_EQ(t.chain(a), (std::vector<uint32_t>{0, 2, 4}));
    EXPECT_EQ(freeChain(t.table, a), 3u);
    EXPECT_EQ(t.chain(b), (std::vector<uint32_t>{1, 3, 5})) << "the other chain is untouched";
    uint32_t c = kEndOfChain, cLast = kEndOfChain;
    for (int i = 0; i < 4; ++i)
        extendChain(t.table, &c, &cLast);
    EXPECT_EQ(t.chain(c), (std::vector<uint32_t>{0, 2, 4, 6}));
    // Marks set in between (a FAT's own sectors) are stepped over.
    ASSERT_TRUE(setEntry(t.table, 7, kFatSect));
    EXPECT_EQ(allocateEntry(t.table), 8u);
}

TEST(Allocator, FreeingALoopingOrBrokenChainEnds) {
    TestTable t(geometryOf(9));
    uint32_t first = kEndOfChain, last = kEndOfChain;
    for (int i = 0; i < 4; ++i)
        extendChain(t.table, &first, &last);
    t.table.entries()[last] = 1; // 0 1 2 3 1 2 3 ...
    EXPECT_EQ(freeChain(t.table, first), 4u);
    EXPECT_EQ(allocateEntry(t.table), 0u);
    t.table.entries()[0] = 0x7FFFFFF0; // a link outside the table
    EXPECT_EQ(freeChain(t.table, 0), 1u);
    EXPECT_EQ(freeChain(t.table, kEndOfChain), 0u);
}

TEST(Allocator, RetiredEntriesAreNotHandedOutAgain) {
    TestTable t(geometryOf(9));
    uint32_t first = kEndOfChain, last = kEndOfChain;
    for (int i = 0; i < 3; ++i)
        extendChain(t.table, &first, &last);
    EXPECT_EQ(retireChain(t.table, first), 3u);
    EXPECT_EQ(t.table.entries()[0], kFreeSect);
    EXPECT_EQ(lowestFreeEntry(t.table), 3u);
    EXPECT_EQ(allocateEntry(t.table), 3u);
}

// Sectors appended in memory, numbered from 0 as a created document's are.
struct MemoryAppender {
    explicit MemoryAppender(uint32_t used, uint32_t size) : sectors(used), sectorSize(size) {}
    static uint32_t next(void *c) { return static_cast<MemoryAppender *>(c)->sectors; }
    static bool append(void *c, const void *sector) {
        auto *m = static_cast<MemoryAppender *>(c);
        const auto *b = static_cast<const uint8_t *>(sector);
        m->bytes.insert(m->bytes.end(), b, b + m->sectorSize);
        ++m->sectors;
        return true;
    }
    uint32_t word(uint32_t sector, uint32_t index) const {
        return le32(bytes.data() + size_t{sector} * sectorSize + 4 * index);
    }
    SectorAppender appender() { return SectorAppender{this, next, append}; }
    std::vector<uint8_t> bytes;
    uint32_t sectors;
    uint32_t sectorSize;
};

TEST(Allocator, WritesItsMiniFatFatAndDifatAfterTheData) {
    for (const uint16_t shift : {uint16_t{9}, uint16_t{12}}) {
        const SectorGeometry g = geometryOf(shift);
        SCOPED_TRACE(g.sectorSize);
        TestTable fat(g), miniFat(g);
        // Enough data sectors that the FAT passes the header's 109 entries
        // at 512 bytes, so a DIFAT sector follows.
        const uint32_t data = shift == 9 ? 128 * 120 : 3000;
        uint32_t first = kEndOfChain, last = kEndOfChain;
        for (uint32_t i = 0; i < data; ++i)
            ASSERT_EQ(extendChain(fat.table, &first, &last), i);
        uint32_t miniFirst = kEndOfChain, miniLast = kEndOfChain;
        for (int i = 0; i < 5; ++i)
            extendChain(miniFat.table, &miniFirst, &miniLast);
        MemoryAppender out(data, g.sectorSize);
        DOCHEADER header{};
        header.dwFirstMiniFatSector = kFreeSect;
        header.dwFirstDifatSector = kEndOfChain;
        WrittenTables written{};
        ASSERT_TRUE(
            writeTables(Allocator{fat.table, miniFat.table, g}, out.appender(), &header, &written));
        // The MiniFAT first, chained in the FAT, holding the mini chain.
        EXPECT_EQ(header.dwFirstMiniFatSector, data);
        EXPECT_EQ(fat.table.entries()[data], kEndOfChain);
        EXPECT_EQ(out.word(0, 0), 1u);
        EXPECT_EQ(out.word(0, 4), kEndOfChain);
        // Then T FAT sectors marked as such, listed by the header's DIFAT
        // entries, and D DIFAT sectors marked and linked.
        const FatLayout &l = written.layout;
        EXPECT_EQ(written.firstFatSector, data + 1);
        EXPECT_EQ(fat.sectors, l.fatSectors);
        EXPECT_EQ(out.sectors, data + 1 + l.fatSectors + l.difatSectors);
        for (uint32_t i = 0; i < l.fatSectors; ++i)
            ASSERT_EQ(fat.table.entries()[written.firstFatSector + i], kFatSect);
        EXPECT_EQ(difatEntry(written, 0), written.firstFatSector);
        EXPECT_EQ(difatEntry(written, l.fatSectors), kFreeSect);
        EXPECT_EQ(header.dwDifatSectorCount, l.difatSectors);
        EXPECT_EQ(shift == 9, l.difatSectors > 0);
        if (l.difatSectors > 0) {
            const uint32_t difat = header.dwFirstDifatSector;
            EXPECT_EQ(difat, written.firstFatSector + l.fatSectors);
            EXPECT_EQ(fat.table.entries()[difat], kDifatSect);
            // The first DIFAT entry lists FAT sector 109; the last word links on.
            EXPECT_EQ(out.word(difat - data, 0), written.firstFatSector + kHeaderDifatEntries);
            EXPECT_EQ(out.word(difat - data, g.difatEntriesPerSector()),
                      l.difatSectors > 1 ? difat + 1 : kEndOfChain);
            // The FAT as written says the same as the table in memory.
            EXPECT_EQ(out.word(written.firstFatSector - data, 0), 1u);
        }
    }
}

TEST(Allocator, ChainsOnlyTheSectorTheNextAppendFills) {
    const SectorGeometry g = geometryOf(9);
    TestTable fat(g), miniFat(g);
    MemoryAppender out(0, g.sectorSize);
    const Allocator a{fat.table, miniFat.table, g};
    uint32_t first = kFreeSect, last = kFreeSect;
    ASSERT_TRUE(chainNextSector(a, out.appender(), &first, &last));
    EXPECT_EQ(first, 0u);
    // The sector is not appended yet: another chain cannot take the next.
    out.sectors = 5;
    EXPECT_FALSE(chainNextSector(a, out.appender(), &first, &last));
    EXPECT_EQ(lowestFreeEntry(fat.table), 1u);
}

} // namespace
