/*
 * Checks how the DIFAT, the FAT and the MiniFAT of a compound document are loaded from sound and
 * damaged files. The tests build a file image in memory, overwrite header fields or links, and
 * wrap it in Loaded, which decodes the header and offers the bytes as a source. The loaders depend
 * on each other in that order: DIFAT entries say where the FAT sectors lie, and the FAT chains the
 * MiniFAT sectors. Parts that cannot be read are expected as free entries in a table of the full
 * claimed size, and a table that cannot be started as null.
 */
#include "storage/header.h"
#include "storage/tables.h"

#include "storage/test_document.h"

#include <kuvet/memory.h>

#include <gtest/gtest.h>

namespace {

using namespace kv::storage;
using kv::test::get32;
using kv::test::put16;
using kv::test::put32;
using kv::test::TestDocument;

// 1 << 9 gives 512-byte sectors: 128 entries in a FAT sector, 127 and a link in a DIFAT sector.
constexpr SectorGeometry kV3 = geometryOf(9);

struct Loaded {
    std::vector<uint8_t> file;
    // Points into file's buffer, and source is made from this member's address, so file must not
    // be resized once the constructor has run.
    MemorySpan span;
    ByteSource source;
    DOCHEADER header;

    explicit Loaded(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
        span = MemorySpan{file.data(), file.size()};
        source = memorySource(&span);
        decodeHeader(file.data(), &header);
    }
    uint64_t sectors() const { return fileSectorCount(file.size(), kV3); }
};

struct TableBlock { // frees a table block at the end of a test
    // Owned, so a TableBlock must not be copied: both copies would free the block. It has to come
    // from a loader, as size() finds the count from the pointer alone.
    uint32_t *p;
    ~TableBlock() { qelPtrGlobalFree(p); }
    size_t size() const { return tableOf(p).count; }
};

// A file of n zero sectors after a header whose counts the test sets.
std::vector<uint8_t> blankFile(size_t n) {
    // Brings a valid header, and also a directory and a FAT sector, whose bytes the resize keeps
    // when n is 2 or more.
    std::vector<uint8_t> file = TestDocument().build();
    file.resize(512 + n * 512, 0);
    for (int i = 0; i < 109; ++i)
        put32(file, 76 + i * 4, kFreeSect);
    return file;
}

TEST(Tables, SoundDocumentLoadsTheTablesItWasBuiltWith) {
    TestDocument doc;
    doc.addStream("big", kv::test::patternBytes(5000, 1));
    doc.addStream("small", kv::test::patternBytes(300, 2));
    Loaded d(doc.build());
    TableBlock difat{docLoadDifat(d.source, kV3, d.header, d.sectors())};
    ASSERT_EQ(difat.size(), 1u);
    EXPECT_EQ(difat.p[0], doc.fatSectors[0]);
    TableBlock fat{docLoadFat(d.source, kV3, difat.p, 1)};
    ASSERT_EQ(fat.size(), 128u);
    for (uint32_t s = 0; s < 10; ++s)
        EXPECT_EQ(fat.p[s], s + 1 < 10 ? s + 1 : kEndOfChain);
    TableBlock mini{docLoadMiniFat(d.source, kV3, tableOf(fat.p), d.header.dwFirstMiniFatSector,
                                   d.header.dwMiniFatSectorCount)};
    ASSERT_EQ(mini.size(), 128u);
    // 300 bytes take five mini sectors, 0 to 4, so entry 4 ends the chain and entry 5 is unused.
    EXPECT_EQ(mini.p[0], 1u);
    EXPECT_EQ(mini.p[4], kEndOfChain);
    EXPECT_EQ(mini.p[5], kFreeSect);
}

TEST(Tables, DifatEntriesTheFileDoesNotDeliverAreFree) {
    // 110 FAT sectors: 109 in the header, one more in a DIFAT sector (sector 0).
    std::vector<uint8_t> file = blankFile(120);
    put32(file, 44, 110);
    for (int i = 0; i < 109; ++i)
        put32(file, 76 + i * 4, 1 + i);
    put32(file, 68, 0);
    put32(file, 72, 1);
    put32(file, 512, 110); // the 110th FAT sector
    put32(file, 512 + 508, kEndOfChain);

    struct Case {
        const char *what;
        uint32_t firstDifat, difatCount;
        uint32_t expected109;
    } cases[] = {
        {"sound", 0, 1, 110},
        {"DIFAT sector outside the file", 5000, 1, kFreeSect},
        {"DIFAT sector free", kFreeSect, 1, kFreeSect},
        {"DIFAT count too small", 0, 0, kFreeSect},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = file;
        put32(f, 68, c.firstDifat);
        put32(f, 72, c.difatCount);
        Loaded d(f);
        TableBlock difat{docLoadDifat(d.source, kV3, d.header, d.sectors())};
        // The size follows the FAT count at offset 44, so it is 110 in all four cases. Just index
        // 109, which the DIFAT sector supplies, may turn free.
        ASSERT_EQ(difat.size(), 110u);
        EXPECT_EQ(difat.p[0], 1u);
        EXPECT_EQ(difat.p[108], 109u);
        EXPECT_EQ(difat.p[109], c.expected109);
    }
}

TEST(Tables, DifatLoopStopsAtTheSectorMetTwice) {
    std::vector<uint8_t> file = blankFile(8);
    put32(file, 44, 109 + 127 * 3);
    put32(file, 68, 2);
    put32(file, 72, 3);
    for (int i = 0; i < 127; ++i)
        put32(file, 512 + 2 * 512 + i * 4, 7);
    put32(file, 512 + 2 * 512 + 508, 2); // links to itself
    Loaded d(file);
    // The header claims 490 FAT sectors but the file holds 8, so a limit of 10000 is passed
    // instead of d.sectors(). The first round fills entries 109 to 235; the 381 asked of the DIFAT
    // would need three.
    TableBlock difat{docLoadDifat(d.source, kV3, d.header, 10000)};
    ASSERT_EQ(difat.size(), 109u + 381u);
    EXPECT_EQ(difat.p[109], 7u);
    EXPECT_EQ(difat.p[235], 7u);
    EXPECT_EQ(difat.p[236], kFreeSect) << "the second round of the loop is not read";
}

// At 4096 bytes a DIFAT sector lists 1023 FAT sectors and links the next
// one in its 1024th word; FAT sectors hold 1024 entries.
TEST(Tables, LargeSectorsHold1023DifatAnd1024FatEntries) {
    const SectorGeometry large = geometryOf(12);
    std::vector<uint8_t> file = blankFile(0);
    // The header takes a whole 4096-byte sector, followed by sectors 0 to 2. Filling with 0xFF
    // makes words that are not set below read as free.
    file.resize(4096 * 4, 0xFF);
    const uint32_t fatSectors = 109 + 1023 + 1;
    put16(file, 26, 4);
    put16(file, 30, 12);
    put32(file, 44, fatSectors);
    put32(file, 68, 0); // DIFAT sectors 0 and 1
    put32(file, 72, 2);
    auto at = [](uint32_t sector, uint32_t word) { return 4096 + sector * 4096 + word * 4; };
    for (uint32_t i = 0; i < 109; ++i)
        put32(file, 76 + 4 * i, 2); // all FAT sectors are sector 2 but one
    for (uint32_t i = 0; i < 1023; ++i)
        put32(file, at(0, i), 2);
    put32(file, at(0, 1023), 1);
    put32(file, at(1, 0), 5000);
    put32(file, at(1, 1023), kEndOfChain);
    for (uint32_t i = 0; i < 1024; ++i)
        put32(file, at(2, i), i ^ 0x5A5A);
    Loaded d(file);
    TableBlock difat{docLoadDifat(d.source, large, d.header, 6000)};
    ASSERT_EQ(difat.size(), fatSectors);
    for (uint32_t i = 0; i + 1 < fatSectors; ++i)
        ASSERT_EQ(difat.p[i], 2u) << i;
    EXPECT_EQ(difat.p[fatSectors - 1], 5000u) << "the second DIFAT sector's first word";
    // Both DIFAT entries used here name sector 2, so the same 1024 entries appear twice, hence the
    // i % 1024 below.
    TableBlock fat{docLoadFat(d.source, large, difat.p, 2)};
    ASSERT_EQ(fat.size(), 2048u);
    for (uint32_t i = 0; i < 2048; ++i)
        ASSERT_EQ(fat.p[i], (i % 1024) ^ 0x5A5A) << i;
}

TEST(Tables, ShortHeaderLeavesItsDifatEntriesFreeNotZero) {
    std::vector<uint8_t> file = blankFile(2);
    put32(file, 44, 3);
    put32(file, 76, 0);
    put32(file, 80, 1);
    // Offset 80 starts the second entry, so two of its four bytes remain. They must not be taken
    // for a value, and a zero in the missing entries would wrongly name sector 0.
    file.resize(82); // the second entry is cut
    Loaded d(file);
    TableBlock difat{docLoadDifat(d.source, kV3, d.header, 3)};
    ASSERT_EQ(difat.size(), 3u);
    EXPECT_EQ(difat.p[0], 0u);
    EXPECT_EQ(difat.p[1], kFreeSect);
    EXPECT_EQ(difat.p[2], kFreeSect);
}

TEST(Tables, FatSectorsPastTheEndReadAsFreeButTheFirstMustBeThere) {
    TestDocument doc;
    doc.addStream("s", kv::test::patternBytes(1000, 3));
    std::vector<uint8_t> file = doc.build();
    const std::vector<uint32_t> difat = {doc.fatSectors[0], 5000, kFreeSect, kEndOfChain};
    Loaded d(file);
    TableBlock fat{docLoadFat(d.source, kV3, difat.data(), 4)};
    ASSERT_EQ(fat.size(), 512u);
    EXPECT_EQ(fat.p[0], 1u);
    for (size_t i = 128; i < 512; ++i)
        ASSERT_EQ(fat.p[i], kFreeSect) << i;

    const std::vector<uint32_t> firstMissing = {5000};
    EXPECT_EQ(docLoadFat(d.source, kV3, firstMissing.data(), 1), nullptr);
    EXPECT_EQ(docLoadFat(d.source, kV3, difat.data(), 0), nullptr);

    // A FAT sector cut in the middle keeps its whole entries.
    const uint32_t fatAt = 512 + doc.fatSectors[0] * 512;
    // Ten bytes are two whole entries and half of the third, which must read as free.
    std::vector<uint8_t> cut(file.begin(), file.begin() + fatAt + 10);
    Loaded c(cut);
    TableBlock part{docLoadFat(c.source, kV3, difat.data(), 1)};
    ASSERT_NE(part.p, nullptr);
    EXPECT_EQ(part.p[0], get32(file, fatAt));
    EXPECT_EQ(part.p[1], get32(file, fatAt + 4));
    EXPECT_EQ(part.p[2], kFreeSect);
}

TEST(Tables, MiniFatFollowsItsChainSafely) {
    TestDocument doc;
    doc.addStream("a", kv::test::patternBytes(100, 1));
    std::vector<uint8_t> file = doc.build();
    const uint32_t first = doc.miniFatStart;
    {
        Loaded d(file);
        TableBlock fat{docLoadFat(d.source, kV3, doc.fatSectors.data(), 1)};
        EXPECT_EQ(docLoadMiniFat(d.source, kV3, tableOf(fat.p), first, 0), nullptr) << "no sectors";
        EXPECT_EQ(docLoadMiniFat(d.source, kV3, tableOf(fat.p), kEndOfChain, 1), nullptr);
        EXPECT_EQ(docLoadMiniFat(d.source, kV3, tableOf(fat.p), 4000, 1), nullptr);
        // The header claims three sectors but the chain has one: the rest is free.
        TableBlock mini{docLoadMiniFat(d.source, kV3, tableOf(fat.p), first, 3)};
        ASSERT_EQ(mini.size(), 384u);
        EXPECT_EQ(mini.p[0], 1u);
        EXPECT_EQ(mini.p[1], kEndOfChain);
        EXPECT_EQ(mini.p[200], kFreeSect);
    }
    doc.setFat(file, first, first); // the MiniFAT sector chain loops on itself
    Loaded d(file);
    TableBlock fat{docLoadFat(d.source, kV3, doc.fatSectors.data(), 1)};
    TableBlock mini{docLoadMiniFat(d.source, kV3, tableOf(fat.p), first, 2)};
    ASSERT_EQ(mini.size(), 256u);
    EXPECT_EQ(mini.p[0], 1u);
    // Would be 1, like entry 0, if the looping chain had loaded the same sector a second time.
    EXPECT_EQ(mini.p[128], kFreeSect);
}

} // namespace
