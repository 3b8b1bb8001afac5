// The allocator over a document's tables: lowest free entry first, growth
// one table sector at a time, chains freed and their entries taken again.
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

} // namespace
