/*
 * Builds small compound files in memory and checks how directory entries are read, searched by
 * name and walked, with sound links and with damaged ones. Each test lays out a TestDocument,
 * where needed overwrites fields of its entries before build(), and hands the bytes to
 * BuiltDirectory, which opens them down to the directory chain. Entries are numbered in the order
 * they are added, from 1, since the root is entry 0; the expected "name#number" strings depend on
 * that order.
 */
#include "storage/chain.h"
#include "storage/directory.h"
#include "storage/header.h"
#include "storage/tables.h"

#include "storage/test_document.h"

#include <kuvet/memory.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kv::storage;
using kv::test::put16;
using kv::test::put32;
using kv::test::TestDocument;

// The directory of a built file, read the way the storage layer reads it.
class BuiltDirectory {
  public:
    // Each step needs the one before: the header locates the DIFAT, the DIFAT the FAT, and the FAT
    // gives the directory's chain of sectors. source_ is made from the address of span_, and
    // directory_ holds the address of cache_, so an object of this class must stay where it was
    // built. geometryOf(9) stands for sectors of 2^9 = 512 bytes.
    explicit BuiltDirectory(std::vector<uint8_t> bytes) : file_(std::move(bytes)) {
        span_ = MemorySpan{file_.data(), file_.size()};
        source_ = memorySource(&span_);
        DOCHEADER h;
        decodeHeader(file_.data(), &h);
        difat_ =
            docLoadDifat(source_, geometryOf(9), h, fileSectorCount(file_.size(), geometryOf(9)));
        fat_ = docLoadFat(source_, geometryOf(9), difat_, h.dwFatSectorCount);
        followChain(tableOf(fat_), h.dwFirstDirSector, SIZE_MAX, &chain_);
        directory_ =
            Directory{source_, chain_.sectors, chain_.count, &cache_, nullptr, geometryOf(9)};
    }
    // The body runs before the members are destroyed, so file_ still holds its bytes while these
    // are released.
    ~BuiltDirectory() {
        releaseDirectoryCache(&cache_);
        releaseNameIndexes(&names_);
        releaseChain(&chain_);
        qelPtrGlobalFree(fat_);
        qelPtrGlobalFree(difat_);
    }
    const Directory &get() const { return directory_; }
    const std::vector<uint8_t> &file() const { return file_; }

    // Finds name among the children of entry 0, as the storage layer does.
    std::string find(const char *name, int32_t type = kTypeStream, uint32_t from = kNoEntry) {
        // index goes in as the entry to start from and comes out as the entry found. Without from,
        // the search starts at the root's child; a test that looks for the root itself passes 0.
        // The result joins the stored spelling and the number, as in "caf\xE9#3", so a test sees
        // which entry matched and not just that one did.
        DIRENTRY root, entry;
        uint32_t index = 0;
        if (from == kNoEntry) {
            if (!readDirEntry(directory_, 0, &root))
                return "<no root>";
            index = root.dwChild;
        } else {
            index = from;
        }
        // Searched by walking and through the name index: both agree.
        Directory indexed = directory_;
        // The copy shares the cache and differs only in having names set; directory_ itself keeps
        // a null there, so its searches walk. viaIndex was copied above because the first search
        // overwrites index.
        indexed.names = &names_;
        uint32_t viaIndex = index;
        DIRENTRY other;
        const int32_t walked = docSearchDir(directory_, name, &index, &entry, type);
        EXPECT_EQ(docSearchDir(indexed, name, &viaIndex, &other, type), walked) << name;
        if (walked != kFound)
            return "<not found>";
        EXPECT_EQ(viaIndex, index) << name;
        return std::string(reinterpret_cast<char *>(entry.abName)) + "#" + std::to_string(index);
    }

    // The callback has no captures and receives the vector through the context pointer; returning
    // 0 lets the walk go on. The walk's own result is handed out as the visit count, so a test can
    // check it against the names.
    std::vector<std::string> list(uint32_t start, WalkOrder order, int32_t *visits = nullptr) {
        std::vector<std::string> names;
        const int32_t n = walkSiblings(
            directory_, start, order,
            [](void *c, uint32_t, const uint8_t *raw) {
                DIRENTRY e;
                decodeDirEntry(raw, &e);
                static_cast<std::vector<std::string> *>(c)->push_back(
                    reinterpret_cast<const char *>(e.abName));
                return 0;
            },
            &names);
        if (visits != nullptr)
            *visits = n;
        return names;
    }

  private:
    std::vector<uint8_t> file_;
    MemorySpan span_;
    ByteSource source_;
    uint32_t *difat_ = nullptr;
    uint32_t *fat_ = nullptr;
    SectorChain chain_;
    DirectoryCache cache_{};
    NameIndexes names_{};
    Directory directory_{};
};

// Entries take 128 bytes, four to a 512-byte sector: 5 / 4 is sector 1 and 5 % 4 is slot 1, at
// offset 128. The root and six streams fill seven of the eight slots in two sectors, so 8 is the
// first number past the end.
TEST(Directory, EntryFiveLiesInTheSecondSectorAtOffset128) {
    TestDocument doc;
    std::vector<uint32_t> kids;
    for (int i = 1; i <= 6; ++i)
        kids.push_back(doc.addStream("s" + std::to_string(i), {}));
    doc.hang(0, kids);
    BuiltDirectory d(doc.build());
    DIRENTRY e;
    ASSERT_TRUE(readDirEntry(d.get(), 5, &e));
    EXPECT_STREQ(reinterpret_cast<char *>(e.abName), "s5");
    EXPECT_EQ(d.get().sectorCount, 2u);
    EXPECT_FALSE(readDirEntry(d.get(), 8, &e)) << "past the directory chain";
}

TEST(Directory, EntriesOfASectorCutShortAreReadOneByOne) {
    TestDocument doc;
    std::vector<uint32_t> kids;
    for (int i = 1; i <= 6; ++i)
        kids.push_back(doc.addStream("s" + std::to_string(i), {}));
    doc.hang(0, kids);
    BuiltDirectory d(doc.build());
    // The second directory sector delivers its first entry and half the next.
    const size_t cut = 512 + d.get().sectors[1] * 512 + 200;
    MemorySpan span{d.file().data(), cut};
    // A cache of its own, because one filled from the whole file could answer for the bytes cut
    // off here. The sector list is still borrowed from d.
    DirectoryCache cache{};
    const Directory shortened{
        memorySource(&span), d.get().sectors, d.get().sectorCount, &cache, nullptr, geometryOf(9)};
    DIRENTRY e;
    ASSERT_TRUE(readDirEntry(shortened, 3, &e));
    EXPECT_STREQ(reinterpret_cast<char *>(e.abName), "s3");
    ASSERT_TRUE(readDirEntry(shortened, 4, &e));
    EXPECT_STREQ(reinterpret_cast<char *>(e.abName), "s4");
    EXPECT_FALSE(readDirEntry(shortened, 5, &e)) << "cut in the middle";
    uint32_t index = 1;
    EXPECT_EQ(docSearchDir(shortened, "S4", &index, &e, kTypeStream), kFound);
    EXPECT_EQ(index, 4u);
    releaseDirectoryCache(&cache);
}

TEST(Directory, NamesAreNarrowedAndMatchedCaseBlind) {
    TestDocument doc;
    const uint32_t sub = doc.addEntry({"SubStorage", 1});
    const uint32_t s = doc.addStream("\x05SummaryInformation", {});
    const uint32_t hi = doc.addStream("caf\xE9", {});
    doc.hang(0, {sub, s, hi});
    BuiltDirectory d(doc.build());
    // Found although find asks for a stream by default: the type given does not keep a storage
    // from matching by name. A match takes the whole name, so "Sub" and the empty name find
    // nothing below.
    EXPECT_EQ(d.find("SUBSTORAGE"), "SubStorage#1");
    EXPECT_EQ(d.find("substorage", kTypeStorage), "SubStorage#1");
    EXPECT_EQ(d.find("\x05summaryinformation"), "\x05SummaryInformation#2");
    EXPECT_EQ(d.find("CAF\xE9"), "caf\xE9#3");
    EXPECT_EQ(d.find("Sub"), "<not found>");
    EXPECT_EQ(d.find(""), "<not found>");
}

TEST(Directory, RootIsFoundByTypeWhateverItsName) {
    TestDocument doc;
    doc.entry(0).name = "";
    BuiltDirectory d(doc.build());
    // Starts at entry 0 itself, as the root is not among its own children. The stored name is
    // empty, which leaves just "#0".
    EXPECT_EQ(d.find("anything", kTypeRoot, 0), "#0");
    EXPECT_EQ(d.find("", kTypeRoot, 0), "#0");
}

TEST(Directory, NameLengthAbove64HidesTheEntryAndItsSubtree) {
    TestDocument doc;
    const uint32_t a = doc.addStream("a", {});
    const uint32_t b = doc.addStream("b", {});
    const uint32_t c = doc.addStream("c", {});
    doc.hang(0, {a, b, c});
    // The field counts bytes with the terminator: 64 is 32 UTF-16 units, and 66 is one unit too
    // many.
    doc.entry(b).nameLength = 66;
    BuiltDirectory d(doc.build());
    EXPECT_EQ(d.find("a"), "a#1");
    EXPECT_EQ(d.find("b"), "<not found>");
    EXPECT_EQ(d.find("c"), "<not found>") << "reachable only through b";
    EXPECT_EQ(d.list(a, WalkOrder::kInOrder), std::vector<std::string>{"a"});
}

TEST(Directory, SiblingLoopsEndAndEachEntryIsVisitedOnce) {
    TestDocument doc;
    const uint32_t a = doc.addStream("a", {});
    const uint32_t b = doc.addStream("b", {});
    const uint32_t c = doc.addStream("c", {});
    doc.hang(0, {a, b, c});
    doc.entry(c).right = a; // back to the first
    doc.entry(b).left = a;  // a second way to a
    doc.entry(a).left = 0;  // and one to the root
    BuiltDirectory d(doc.build());
    EXPECT_EQ(d.find("nothing"), "<not found>");
    EXPECT_EQ(d.find("c"), "c#3");
    int32_t visits = 0;
    const auto names = d.list(a, WalkOrder::kInOrder, &visits);
    // From a, the left link leads to the root, whose child link is not a sibling link and is not
    // followed; then come a, b and c. The links back to a add nothing, which leaves four visits.
    EXPECT_EQ(visits, 4);
    EXPECT_EQ(names, (std::vector<std::string>{"Root Entry", "a", "b", "c"}));
}

TEST(Directory, InOrderWalkGivesTheTreeOrder) {
    // B with A on the left and CC on the right: the tree a writer builds.
    TestDocument doc;
    const uint32_t b = doc.addStream("B", {});
    const uint32_t a = doc.addStream("A", {});
    const uint32_t cc = doc.addStream("CC", {});
    doc.entry(0).child = b;
    doc.entry(b).left = a;
    doc.entry(b).right = cc;
    BuiltDirectory d(doc.build());
    EXPECT_EQ(d.list(b, WalkOrder::kInOrder), (std::vector<std::string>{"A", "B", "CC"}));
    EXPECT_EQ(d.list(b, WalkOrder::kPreOrder), (std::vector<std::string>{"B", "A", "CC"}));
}

// Recursion would take a stack frame for each link. The left chain is the harder case in order,
// since nothing can be visited before the walk has gone down all 50,000 links.
TEST(Directory, DeepSiblingChainsNeedNoRecursion) {
    // 50,000 children in one chain of right siblings, and as many of left ones.
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "right chain" : "left chain");
        TestDocument doc;
        std::vector<uint32_t> kids;
        for (int i = 0; i < 50000; ++i)
            kids.push_back(doc.addStream(std::string("n").append(std::to_string(i)), {}));
        doc.entry(0).child = kids[0];
        for (size_t i = 0; i + 1 < kids.size(); ++i)
            (right ? doc.entry(kids[i]).right : doc.entry(kids[i]).left) = kids[i + 1];
        BuiltDirectory d(doc.build());
        // The last name added, so the walking search has to cross the whole chain. Its number is
        // one above its suffix because of the root.
        EXPECT_EQ(d.find("N49999"), "n49999#50000");
        int32_t visits = 0;
        d.list(kids[0], WalkOrder::kInOrder, &visits);
        EXPECT_EQ(visits, 50000);
    }
}

// The entry numbers run against the walk on purpose: an index that favoured the lower number would
// answer 1. Even the exact spelling "DUP" gives entry 2.
TEST(Directory, TheFirstOfEqualNamesInTheSearchsOrderIsFound) {
    // Names equal but for case under "b": the walk meets "Dup" (entry 2, on
    // the left) before "DUP" (entry 1, on the right).
    TestDocument doc;
    const uint32_t upper = doc.addStream("DUP", {});
    const uint32_t lower = doc.addStream("Dup", {});
    const uint32_t other = doc.addStream("b", {});
    doc.entry(0).child = other;
    doc.entry(other).left = lower;
    doc.entry(other).right = upper;
    BuiltDirectory d(doc.build());
    EXPECT_EQ(d.find("dup"), "Dup#2");
    EXPECT_EQ(d.find("DUP"), "Dup#2");
    EXPECT_EQ(d.find("B"), "b#3");
    EXPECT_EQ(d.find("a name longer than thirty-two characters"), "<not found>");
}

TEST(Directory, LinksOutsideTheDirectoryAreIgnored) {
    TestDocument doc;
    const uint32_t a = doc.addStream("a", {});
    doc.hang(0, {a});
    doc.entry(a).left = 7;      // a free slot of the last sector... and beyond:
    doc.entry(a).right = 99999; // outside
    BuiltDirectory d(doc.build());
    EXPECT_EQ(d.find("a"), "a#1");
    // A name that is not there makes the search try both bad links before it can give up.
    EXPECT_EQ(d.find("b"), "<not found>");
}

} // namespace
