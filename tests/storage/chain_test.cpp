/*
 * Runs the sector-chain functions over small hand-made tables in which entry n holds the number of
 * the sector that follows n. followChain collects the sectors it visits and tells why it stopped,
 * while chainSectorAt and chainLastSector answer with a single sector. Loops, links out of the
 * table and huge limits check that a walk is bounded by the table itself. A chain filled by
 * followChain goes to releaseChain once it has been compared.
 */
#include "storage/chain.h"
#include "storage/records.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace kv::storage;

// sectors lists what was visited before the stop, in order; the link that caused the stop is not
// included. With table {1, 7, E} and start 0 the walk takes 0 and 1, finds that 7 is not below 3,
// and ends as kOutside with {0, 1}.
struct ChainCase {
    const char *what;
    std::vector<uint32_t> table;
    uint32_t start;
    size_t limit;
    std::vector<uint32_t> sectors;
    ChainStop stop;
};

TEST(Chain, FollowsOnceAndStopsAtEveryKindOfEnd) {
    const uint32_t E = kEndOfChain, F = kFreeSect;
    const ChainCase cases[] = {
        {"rising chain to its end", {1, 2, E, F}, 0, 100, {0, 1, 2}, ChainStop::kEnd},
        {"scattered chain", {E, 3, 0, 2}, 1, 100, {1, 3, 2, 0}, ChainStop::kEnd},
        {"limit before the end", {1, 2, E}, 0, 2, {0, 1}, ChainStop::kLimit},
        {"zero limit reads nothing", {1, 2, E}, 0, 0, {}, ChainStop::kLimit},
        {"start at end of chain", {1, 2, E}, E, 5, {}, ChainStop::kEnd},
        {"start free", {1, 2, E}, F, 5, {}, ChainStop::kOutside},
        {"link outside the table", {1, 7, E}, 0, 5, {0, 1}, ChainStop::kOutside},
        {"link to a free entry", {1, F, E}, 0, 5, {0, 1}, ChainStop::kOutside},
        {"self loop", {0}, 0, 1000, {0}, ChainStop::kRepeat},
        {"loop back to the start", {1, 2, 0}, 0, 1000, {0, 1, 2}, ChainStop::kRepeat},
        {"loop into the middle", {1, 2, 3, 1}, 0, 1000, {0, 1, 2, 3}, ChainStop::kRepeat},
        {"falling chain without a loop", {E, 0, 1, 2}, 3, 1000, {3, 2, 1, 0}, ChainStop::kEnd},
        {"huge limit, short table", {1, 2, 3, 0}, 0, SIZE_MAX, {0, 1, 2, 3}, ChainStop::kRepeat},
    };
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(c.what);
        SectorChain chain;
        EXPECT_EQ(followChain(Table{c.table.data(), c.table.size()}, c.start, c.limit, &chain),
                  c.stop);
        EXPECT_EQ(std::vector<uint32_t>(chain.sectors, chain.sectors + chain.count), c.sectors);
        releaseChain(&chain);
    }
}

// With 1048576 entries, a loop check that searched all earlier sectors at each step would need
// about 550 billion comparisons.
TEST(Chain, LongChainAndLongLoopEndQuickly) {
    const uint32_t n = 1 << 20;
    std::vector<uint32_t> table(n);
    for (uint32_t i = 0; i < n; ++i)
        table[i] = i + 1;
    table[n - 1] = 0; // the whole table is one loop
    SectorChain chain;
    EXPECT_EQ(followChain(Table{table.data(), n}, 0, SIZE_MAX, &chain), ChainStop::kRepeat);
    EXPECT_EQ(chain.count, n);
    releaseChain(&chain);
}

TEST(Chain, SectorAtAndLastSectorAreBounded) {
    const uint32_t E = kEndOfChain;
    const std::vector<uint32_t> table = {1, 2, E, 3};
    const Table t{table.data(), table.size()};
    // The index counts steps from the start: 0 gives sector 0 itself, and 2 gives sector 2 by way
    // of 1.
    EXPECT_EQ(chainSectorAt(t, 0, 0), 0u);
    EXPECT_EQ(chainSectorAt(t, 0, 2), 2u);
    EXPECT_EQ(chainSectorAt(t, 0, 3), E) << "past the end of the chain";
    // Entry 3 points to itself. The answer is the end mark and not 3, because a chain cannot be
    // longer than its table of 4.
    EXPECT_EQ(chainSectorAt(t, 3, 1u << 30), E) << "a self loop never returns";
    EXPECT_EQ(chainSectorAt(t, kFreeSect, 0), E);
    EXPECT_EQ(chainLastSector(t, 0), 2u);
    EXPECT_EQ(chainLastSector(t, 3), 3u) << "a loop stops after one round";
    // With an empty table there is no link to follow, so the start comes back unchanged.
    EXPECT_EQ(chainLastSector(Table{nullptr, 0}, 5), 5u);
}

} // namespace
