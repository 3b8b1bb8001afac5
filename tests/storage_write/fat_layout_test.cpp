#include "storage/fat_layout.h"

#include <gtest/gtest.h>

namespace {

using kv::storage::FatLayout;
using kv::storage::planFatLayout;

uint32_t ceilDiv(uint64_t a, uint32_t b) {
    return static_cast<uint32_t>((a + b - 1) / b);
}

TEST(FatLayout, KeepsTheStoredSizingOfSmallAndMediumDocuments) {
    struct Case {
        uint32_t covered, first;
        uint32_t t, d;
    };
    const Case cases[] = {
        // The 3072-byte document: one FAT sector covers it, two are written.
        {1, 3, 2, 0},
        // A FAT that fills exactly: its own two sectors push it into a second one.
        {1, 127, 2, 0},
        {100, 12000, 101, 0},
        // 109 FAT sectors: T = 111 and one DIFAT sector.
        {109, 109 * 128 - 5, 111, 1},
        // T - 109 = 127: one DIFAT sector holds all 127 further numbers.
        {233, 233 * 128, 236, 1},
        {234, 233 * 128 + 1, 237, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.covered);
        const FatLayout l = planFatLayout(c.covered, c.first);
        EXPECT_EQ(l.fatSectors, c.t);
        EXPECT_EQ(l.difatSectors, c.d);
    }
}

// For every table size, with the FAT full up to its last entry (the worst
// case): the marks fit, D is the smallest DIFAT that lists T sectors, and T
// only departs from the stored estimate where that estimate is too small.
TEST(FatLayout, MarksAlwaysFitAndTheDifatIsMinimal) {
    for (uint32_t n = 1; n < 40000; ++n) {
        const uint32_t first = n * 128;
        const FatLayout l = planFatLayout(n, first);
        ASSERT_LE(ceilDiv(uint64_t{first} + l.fatSectors + l.difatSectors, 128), l.fatSectors) << n;
        ASSERT_LE(l.fatArraySectors, l.fatSectors) << n;
        if (l.fatSectors <= 109) {
            ASSERT_EQ(l.difatSectors, 0u) << n;
        } else {
            ASSERT_GE(109 + 127 * l.difatSectors, l.fatSectors) << n;
            ASSERT_LT(109 + 127 * (l.difatSectors - 1), l.fatSectors) << n;
        }
        uint32_t estimate = n + n / 128 + 1;
        if (estimate > 109)
            estimate += 1 + ((estimate - 109) / 127 + 1) / 128;
        if (n < 8191)
            ASSERT_EQ(l.fatSectors, estimate) << n;
        else
            ASSERT_GE(l.fatSectors, estimate) << n;
    }
    EXPECT_EQ(planFatLayout(8191, 8191 * 128).fatSectors, 8257u);
}

} // namespace
