// Documents written here at both sector sizes, read by independent readers
// from Debian's packages: python3-olefile (at its strictest defect level),
// libgsf's `gsf list` / `gsf cat`, 7-Zip's `7zz l` / `7zz x` and libolecf's
// `olecfinfo` / `olecfexport`.  Each must list every storage and stream and
// give every stream's bytes exactly, with no warning; and every entry must
// be found by a binary search in the published order of names
// (tree_order_check.py).
#include "writer_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <tuple>

namespace kv::test {
namespace {

// Debian's olefile imports only in the system python.
constexpr char kPython[] = "/usr/bin/python3";

bool haveOlefile() {
    int status = 0;
    run(std::string(kPython) + " -c 'import olefile'", &status);
    return status == 0;
}

bool haveGsf() {
    int status = 0;
    run("gsf --help", &status);
    return status == 0;
}

bool have7zip() {
    int status = 0;
    run("7zz i", &status);
    return status == 0;
}

bool haveLibolecf() {
    int status = 0;
    run("olecfinfo -V", &status);
    const bool info = status == 0;
    run("olecfexport -V", &status);
    return info && status == 0;
}

struct Case {
    const char *name;
    std::function<Node()> tree;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

Node oneStream(size_t size) {
    return storage("", {stream("Data", pattern(size, 1))});
}

Node nested() {
    return storage(
        "", {stream("top", pattern(100, 2)),
             storage("Level1",
                     {stream("small", pattern(3000, 3)),
                      storage("Level2", {storage("Level3", {stream("deep", pattern(9000, 4))})}),
                      stream("empty", {})}),
             storage("EmptyStorage", {})});
}

// 1000 streams created in shuffled name order: a sibling tree of about 20
// levels.  (Created in sorted order the names would form one chain 1000
// deep, on which Debian's olefile fails: it recurses once per sibling.)
Node thousandShuffled() {
    std::vector<Node> children;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "i%04d", i);
        children.push_back(stream(name, pattern(static_cast<size_t>(i * 37 % 9000), 100 + i)));
    }
    std::mt19937 random(8);
    std::shuffle(children.begin(), children.end(), random);
    return storage("", {storage("Items", std::move(children))});
}

// Nothing but empty streams and storages: a mini stream with no sector.
Node emptyOnes() {
    return storage("", {stream("none", {}), storage("Hollow", {storage("Inner", {})}),
                        storage("WithEmpty", {stream("zero", {})})});
}

const Case kCases[] = {
    {"RootOnly", [] { return storage("", {}); }},
    {"ThreeBytes", [] { return oneStream(3); }},
    {"Small", [] { return oneStream(100); }},
    {"Mini4095", [] { return oneStream(4095); }},
    {"Regular4096", [] { return oneStream(4096); }},
    {"Regular4097", [] { return oneStream(4097); }},
    {"Nested", nested},
    {"EmptyStreamsAndStorages", emptyOnes},
    // The mini stream's first sector exactly full, then an empty stream.
    {"FullMiniSectorThenEmpty",
     [] {
         return storage(
             "", {stream("a", pattern(512, 7)), stream("b", {}), stream("c", pattern(5000, 8))});
     }},
    {"ThousandStreams", thousandShuffled},
    // More than 109 FAT sectors: the FAT list goes on in a DIFAT sector.
    {"Difat",
     [] {
         return storage("", {stream("Big", pattern(7200000, 5)), stream("s", pattern(300, 6))});
     }},
    // Three sizes where a header counting fewer FAT sectors than are
    // written, with one DIFAT sector more than it needs, makes readers
    // refuse the file: olefile ("incorrect DIFAT") at all three, gsf ("failed
    // to recognize") at the two larger ones.
    {"Difat13830Sectors", [] { return oneStream(13830 * 512); }},
    {"Difat15212000Bytes", [] { return oneStream(15212000); }},
    {"Difat29800Sectors", [] { return oneStream(29800 * 512); }},
};

// A case at a sector size.
using Written = std::tuple<Case, uint32_t>;

class Interop : public ::testing::TestWithParam<Written> {
  protected:
    void SetUp() override {
        const Case &c = std::get<0>(GetParam());
        sectorSize_ = std::get<1>(GetParam());
        // Each test runs in a process of its own, maybe at the same time as
        // the others: each has files of its own.
        std::string base = std::string("interop-") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(base.begin(), base.end(), '/', '-');
        file_ = workPath(base + ".cfb");
        folder_ = workPath(base);
        tree_ = c.tree();
        ASSERT_EQ(writeTreeFile(file_, tree_, sectorSize_), 0);
        writeFolder(folder_, tree_);
    }
    // Cases of 15 MB at two sector sizes: nothing is left behind.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string check(const char *reader) {
        int status = 0;
        const std::string out =
            run(std::string(kPython) + " " KUVET_SOURCE_DIR "/tests/storage_write/peer_check.py " +
                    reader + " '" + file_ + "' '" + folder_ + "'",
                &status);
        return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
    }
    std::string file_, folder_;
    Node tree_;
    uint32_t sectorSize_ = 512;
};

TEST_P(Interop, OlefileReadsEveryStream) {
    if (!haveOlefile())
        GTEST_SKIP() << "python3-olefile is not installed (scripts/setup.sh --test installs it)";
    EXPECT_EQ(check("olefile"), "OK\n");
}

TEST_P(Interop, GsfListsAndCatsEveryStream) {
    if (!haveGsf())
        GTEST_SKIP() << "gsf is not installed (libgsf-bin; scripts/setup.sh --test installs it)";
    EXPECT_EQ(check("gsf"), "OK\n");
}

TEST_P(Interop, SevenZipListsAndExtractsEveryStream) {
    if (!have7zip())
        GTEST_SKIP() << "7zz is not installed (7zip; scripts/setup.sh --test installs it)";
    EXPECT_EQ(check("7zip"), "OK\n");
}

TEST_P(Interop, LibolecfListsAndExportsEveryStream) {
    if (!haveLibolecf())
        GTEST_SKIP() << "olecfinfo and olecfexport are not installed (libolecf-utils; "
                        "scripts/setup.sh --test installs it)";
    EXPECT_EQ(check("libolecf"), "OK\n");
}

// Every entry is found by a binary search of its storage's sibling tree in
// the format's published order of names, as its reference reader searches.
TEST_P(Interop, EveryEntryIsFoundByABinarySearchInThePublishedOrder) {
    int status = 0;
    const std::string out =
        run(std::string(kPython) +
                " " KUVET_SOURCE_DIR "/tests/storage_write/tree_order_check.py '" + file_ + "'",
            &status);
    EXPECT_EQ(out, "OK\n");
}

TEST_P(Interop, OurReaderReadsEveryStream) {
    expectTreeFile(file_, tree_, sectorSize_);
}

INSTANTIATE_TEST_SUITE_P(Documents, Interop,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(512u, 4096u)),
                         [](const ::testing::TestParamInfo<Written> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
} // namespace kv::test
