// The file layout, byte for byte: stored files and peers depend on where
// every sector and value goes.
#include "writer_fixture.h"

#include <kuvet/memory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace kv::test {
namespace {

// Each document is built through the library's writer, and the finished file is then compared with
// the bytes, sector numbers and chains worked out for it by hand. The callback fills an open
// document, the document is finished, and only then is the whole file returned for the tests to
// index with le16, le32, fatEntry and fileEntry. Tests that need the container's position, or
// handles open side by side, drive NewDocument or the qel calls themselves. The expected numbers
// depend on the order in which streams are created, written and closed, so reordering those calls
// changes them.
std::vector<uint8_t> documentWith(const std::string &name,
                                  const std::function<void(NewDocument &)> &build) {
    const std::string path = workPath(name);
    {
        // The inner block ends doc's lifetime before readFile runs, so the bytes returned are
        // those of a finished document.
        NewDocument doc(path);
        // EXPECT is used here because gtest's ASSERT macros return without a value, which a
        // function returning a vector does not allow.
        EXPECT_NE(doc.root, 0u);
        build(doc);
        EXPECT_EQ(doc.finish(), 0);
    }
    return readFile(path);
}

// Creates, fills and closes one stream, handing the data over in pieces of at most 1000 bytes by
// default. A failed ASSERT leaves only this helper: the calling test records the failure and goes
// on. Empty data still creates a directory entry, which the sibling test relies on.
void writeStream(NewDocument &doc, uintptr_t storage, const char *name,
                 const std::vector<uint8_t> &data, size_t piece = 1000) {
    const uintptr_t s = qelCreateStream(storage, name);
    ASSERT_NE(s, 0u) << name;
    ASSERT_TRUE(writeAll(s, data, piece));
    qelCloseStream(s);
    (void)doc;
}

// The size is the header plus five sectors: mini stream, directory, MiniFAT and two FAT sectors,
// so 6 * 512 = 3072. Every offset below follows from that order, with sector n starting at 512 *
// (n + 1).
TEST(WriterLayout, OneSmallStreamMakesTheDocumentOf3072Bytes) {
    const std::vector<uint8_t> data = pattern(100, 1);
    const std::vector<uint8_t> file = documentWith(
        "one100.cfb", [&](NewDocument &doc) { writeStream(doc, doc.root, "AB", data); });
    ASSERT_EQ(file.size(), 3072u);
    // Header.
    const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    EXPECT_TRUE(std::equal(signature, signature + 8, file.begin()));
    EXPECT_TRUE(std::all_of(file.begin() + 8, file.begin() + 24, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(le16(file, 24), 0x003E);
    EXPECT_EQ(le16(file, 26), 3);
    EXPECT_EQ(le16(file, 28), 0xFFFE);
    // The sector sizes are stored as powers of two: 1 << 9 is 512 and 1 << 6 is 64. The second one
    // makes 100 bytes take two mini sectors, hence the root size of 128 further down.
    EXPECT_EQ(le16(file, 30), 9);
    EXPECT_EQ(le16(file, 32), 6);
    EXPECT_EQ(le32(file, 40), 0u);
    EXPECT_EQ(le32(file, 44), 2u) << "FAT sector count: both FAT sectors written";
    EXPECT_EQ(le32(file, 48), 1u) << "first directory sector";
    EXPECT_EQ(le32(file, 52), 0u);
    EXPECT_EQ(le32(file, 56), 4096u);
    EXPECT_EQ(le32(file, 60), 2u) << "first MiniFAT sector";
    EXPECT_EQ(le32(file, 64), 1u) << "MiniFAT sector count";
    EXPECT_EQ(le32(file, 68), kEnd) << "first DIFAT sector";
    EXPECT_EQ(le32(file, 72), 0u) << "DIFAT sector count";
    // The list of FAT sectors starts at offset 76 and names sectors 3 and 4, matching the count of
    // two at offset 44. The remaining slots, from 84 up to the end of the header, must hold kFree
    // rather than zero, since zero is a valid sector number.
    EXPECT_EQ(le32(file, 76), 3u);
    EXPECT_EQ(le32(file, 80), 4u);
    for (uint32_t at = 84; at < 512; at += 4)
        ASSERT_EQ(le32(file, at), kFree) << "the header's other DIFAT entries are free: " << at;
    // Sector 0: the mini stream, two mini sectors used, zero padded.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 512));
    EXPECT_TRUE(
        std::all_of(file.begin() + 612, file.begin() + 1024, [](uint8_t b) { return b == 0; }));
    // FAT: the mini stream, the directory and the MiniFAT are one sector each,
    // then the two FAT sectors; the second FAT sector is all free.
    const uint32_t fat[5] = {kEnd, kEnd, kEnd, kFatMark, kFatMark};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(le32(file, sectorAt(3) + 4 * i), fat[i]) << i;
    // One FAT sector holds 128 four-byte entries, so 256 entries run through both. This works as a
    // single loop only because sectors 3 and 4 are adjacent in the file.
    for (uint32_t i = 5; i < 256; ++i)
        ASSERT_EQ(le32(file, sectorAt(3) + 4 * i), kFree) << i;
    // MiniFAT: mini sectors 0 and 1 chained.
    EXPECT_EQ(le32(file, sectorAt(2)), 1u);
    EXPECT_EQ(le32(file, sectorAt(2) + 4), kEnd);
    for (uint32_t i = 2; i < 128; ++i)
        ASSERT_EQ(le32(file, sectorAt(2) + 4 * i), kFree) << i;
    // Directory: root, stream, two zero slots.
    const FileEntry root = fileEntry(file, 0);
    EXPECT_EQ(root.name, "Root Entry");
    // Name lengths count bytes of UTF-16 with the terminating zero: ten characters give (10 + 1) *
    // 2 = 22, and "AB" gives 6.
    EXPECT_EQ(root.nameLength, 22);
    EXPECT_EQ(root.type, 5);
    EXPECT_EQ(root.color, 0);
    EXPECT_EQ(root.child, 1u);
    EXPECT_EQ(root.left, kFree);
    EXPECT_EQ(root.right, kFree);
    EXPECT_EQ(root.start, 0u);
    EXPECT_EQ(root.size, 128u);
    const uint8_t rootClass[16] = {0x70, 0xAE, 0x7B, 0xEA, 0x3B, 0xFB, 0xCD, 0x11,
                                   0xA9, 0x03, 0x00, 0xAA, 0x00, 0x51, 0x0E, 0xA3};
    EXPECT_TRUE(std::equal(rootClass, rootClass + 16, file.begin() + sectorAt(1) + 80));
    // Directory entries are 128 bytes each, so entry 1 starts 128 bytes into the directory sector.
    // Checking the raw bytes also covers the rest of the 64-byte name field, which must be zero
    // after the terminator.
    const size_t ab = sectorAt(1) + 128;
    const uint8_t name[6] = {0x41, 0, 0x42, 0, 0, 0};
    EXPECT_TRUE(std::equal(name, name + 6, file.begin() + ab));
    EXPECT_TRUE(std::all_of(file.begin() + ab + 6, file.begin() + ab + 64,
                            [](uint8_t b) { return b == 0; }));
    const FileEntry s = fileEntry(file, 1);
    EXPECT_EQ(s.nameLength, 6);
    EXPECT_EQ(s.type, 2);
    EXPECT_EQ(s.start, 0u);
    EXPECT_EQ(s.size, 100u);
    EXPECT_EQ(s.child, kFree);
    EXPECT_TRUE(std::all_of(file.begin() + ab + 80, file.begin() + ab + 116, [](uint8_t b) {
        return b == 0;
    })) << "class id, state bits and times of a stream are zero";
    // The upper half of the 64-bit stream size, which stays zero in this document.
    EXPECT_EQ(le32(file, ab + 124), 0u);
    EXPECT_TRUE(std::all_of(file.begin() + sectorAt(1) + 256, file.begin() + sectorAt(2),
                            [](uint8_t b) { return b == 0; }))
        << "unused directory slots are zero bytes";
}

// Files this writer made before counted only the FAT sectors the table
// covers and left zero bytes after the listed ones: they still read whole.
TEST(WriterLayout, DocumentsOfTheEarlierCountReadAsBefore) {
    // The tree mixes mini and regular streams and a nested storage, so a reader that trusts the
    // lowered FAT count has to follow both tables and the directory.
    const Node tree =
        storage("", {stream("small", pattern(100, 1)), stream("big", pattern(70000, 2)),
                     storage("sub", {stream("mid", pattern(4095, 3))})});
    const std::string path = workPath("earlier-count.cfb");
    ASSERT_EQ(writeTreeFile(path, tree), 0);
    std::vector<uint8_t> file = readFile(path);
    const uint32_t written = le32(file, 44), first = le32(file, 76);
    // Rounds up the entries in use, which are the sectors before the FAT plus the FAT sectors
    // themselves, to whole FAT sectors of 128 entries. With first = 149 and written = 3, for
    // example, (149 + 3 + 127) / 128 gives 2.
    const uint32_t covered = (first + written + 127) / 128;
    ASSERT_LT(covered, written) << "a document whose last FAT sector is all free";
    // Patching one byte is enough because the counts in this small document are below 256, so the
    // upper three bytes are already zero.
    file[44] = static_cast<uint8_t>(covered);
    // Clears the list from the first slot no longer counted to the end of the header. The FAT
    // sectors themselves stay in the file; only the header stops naming the last one.
    std::fill(file.begin() + 76 + 4 * covered, file.begin() + 512, 0);
    const std::string earlier = workPath("earlier-count-patched.cfb");
    FILE *f = std::fopen(earlier.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
    expectTreeFile(earlier, tree);
}

// Creating the root storage already moves the container past 512 bytes of zeros, which keeps the
// header's place so that stream data can start at offset 512. The real header has not been written
// at this point.
TEST(WriterLayout, TheRootReservesTheHeaderSector) {
    const std::string path = workPath("placeholder.cfb");
    const uintptr_t container = qelOpen(path.c_str(), nullptr, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
    const uintptr_t root = qelCreateStorage(container, 0, "Root Entry");
    ASSERT_NE(root, 0u);
    EXPECT_EQ(qelSeek(container, 0, QEL_SEEK_CUR), 512);
    // The file is read back by its path while the container is still open, so bytes held in the
    // container's buffer must be flushed first.
    FlushQelIO(container);
    const std::vector<uint8_t> file = readFile(path);
    EXPECT_EQ(file, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(qelCloseStorage(root), 0);
    qelClose(container);
}

// Directory entries are numbered in creation order, so B, A, CC, a and U+00C1 become entries 1 to
// 5. Each new entry walks down from the root's child and takes the first free place, with no
// rebalancing, so a different creation order would give a different tree.
TEST(WriterLayout, SiblingsHangAsLeavesInNameOrder) {
    const std::vector<uint8_t> file = documentWith("siblings.cfb", [](NewDocument &doc) {
        for (const char *name : {"B", "A", "CC", "a", "\xC1"})
            writeStream(doc, doc.root, name, {});
    });
    // The published order: length, then the simple uppercase of each unit.
    // B is the root's child, A its left, CC its right; a is the same name
    // as A there and hangs right of it (0x61 after 0x41 breaks the tie);
    // \xC1 (U+00C1) sorts after every ASCII letter: right of B, left of CC.
    EXPECT_EQ(fileEntry(file, 0).child, 1u);
    const FileEntry b = fileEntry(file, 1), a = fileEntry(file, 2), cc = fileEntry(file, 3);
    EXPECT_EQ(b.left, 2u);
    EXPECT_EQ(b.right, 3u);
    EXPECT_EQ(a.left, kFree);
    EXPECT_EQ(a.right, 4u) << "a: the same name as A, after it by its units";
    EXPECT_EQ(cc.left, 5u) << "U+00C1 sorts after B, and is shorter than CC";
    EXPECT_EQ(fileEntry(file, 5).name, "\xC1");
    for (uint32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(fileEntry(file, i).color, 0) << "streams are written black";
}

// A 512-byte sector holds four directory entries. The root, Sub and its three streams make five,
// so entry 4 is alone in the second sector and the other three slots there must be zero.
TEST(WriterLayout, FiveEntriesTakeTwoChainedDirectorySectors) {
    const std::vector<uint8_t> file = documentWith("five.cfb", [](NewDocument &doc) {
        const uintptr_t sub = qelCreateStorage(doc.container, doc.root, "Sub");
        ASSERT_NE(sub, 0u);
        for (const char *name : {"one", "two", "three"})
            writeStream(doc, sub, name, pattern(10, 2));
        EXPECT_EQ(qelCloseStorage(sub), 0);
    });
    // The streams' data comes before the directory, so its first sector is read from the header
    // instead of being assumed.
    const uint32_t first = le32(file, 48);
    const uint32_t second = fatEntry(file, first);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(fatEntry(file, second), kEnd);
    EXPECT_EQ(fileEntry(file, 4).name, "three");
    EXPECT_TRUE(std::all_of(file.begin() + sectorAt(second) + 128,
                            file.begin() + sectorAt(second + 1), [](uint8_t b) { return b == 0; }));
    const FileEntry sub = fileEntry(file, 1);
    EXPECT_EQ(sub.type, 1);
    EXPECT_EQ(sub.color, 1);
    EXPECT_EQ(sub.child, 2u);
    // A storage has no data of its own and its start is kFree, unlike an empty stream, whose start
    // is kEnd.
    EXPECT_EQ(sub.start, kFree);
    EXPECT_EQ(sub.size, 0u);
    const uint8_t storageClass[16] = {0x01, 0x08, 0x02, 0, 0, 0, 0, 0,
                                      0xC0, 0,    0,    0, 0, 0, 0, 0x46};
    EXPECT_TRUE(
        std::equal(storageClass, storageClass + 16, file.begin() + sectorAt(first) + 128 + 80));
    // "two" (length 8) sorts before "three" (length 12) and after "one" by bytes.
    EXPECT_EQ(fileEntry(file, 2).right, 3u);
    EXPECT_EQ(fileEntry(file, 3).right, 4u);
}

// In units of 64 bytes the small streams take 2, 4 and 5 mini sectors, so they start at 0, 2 and 6
// and the root's size is 11 * 64 = 704. The regular stream uses none of them and does not disturb
// their numbering, though it does split the mini stream's own sectors.
TEST(WriterLayout, SmallStreamsTakeMiniSectorsInOrder) {
    const std::vector<uint8_t> d100 = pattern(100, 3), d200 = pattern(200, 4),
                               d300 = pattern(300, 5);
    const std::vector<uint8_t> big = pattern(5000, 6);
    const std::vector<uint8_t> file = documentWith("minis.cfb", [&](NewDocument &doc) {
        writeStream(doc, doc.root, "s100", d100);
        writeStream(doc, doc.root, "s200", d200);
        writeStream(doc, doc.root, "big", big); // sectors 1..10
        writeStream(doc, doc.root, "s300", d300);
    });
    const FileEntry root = fileEntry(file, 0), s100 = fileEntry(file, 1), s200 = fileEntry(file, 2);
    const FileEntry s300 = fileEntry(file, 4);
    EXPECT_EQ(root.start, 0u);
    EXPECT_EQ(root.size, 64u * 11);
    EXPECT_EQ(s100.start, 0u);
    EXPECT_EQ(s200.start, 2u);
    EXPECT_EQ(s300.start, 6u);
    const uint32_t miniFat = le32(file, 60);
    const uint32_t chain[11] = {1, kEnd, 3, 4, 5, kEnd, 7, 8, 9, 10, kEnd};
    for (uint32_t i = 0; i < 11; ++i)
        EXPECT_EQ(le32(file, sectorAt(miniFat) + 4 * i), chain[i]) << i;
    // Mini sectors 0-7 fill the first sector of the mini stream; the third
    // stream continues in a new one appended after the regular stream.
    EXPECT_EQ(fatEntry(file, 0), 11u);
    EXPECT_EQ(fatEntry(file, 11), kEnd);
    EXPECT_TRUE(std::equal(d100.begin(), d100.end(), file.begin() + sectorAt(0)));
    EXPECT_TRUE(std::equal(d200.begin(), d200.end(), file.begin() + sectorAt(0) + 128));
    // Mini sector 6 starts at 6 * 64 = 384, leaving 128 bytes in the first mini stream sector. The
    // other 172 bytes of the 300 go to sector 11.
    EXPECT_TRUE(std::equal(d300.begin(), d300.begin() + 128, file.begin() + sectorAt(0) + 384));
    EXPECT_TRUE(std::equal(d300.begin() + 128, d300.end(), file.begin() + sectorAt(11)));
    EXPECT_TRUE(std::all_of(file.begin() + sectorAt(11) + 172, file.begin() + sectorAt(12),
                            [](uint8_t b) { return b == 0; }));
}

// The container's position shows when data really goes out. Four writes make 4000 bytes, which all
// stay pending; the fifth makes 5000, so eight sectors (4096 bytes) are written and 904 bytes
// remain pending until the close.
TEST(WriterLayout, RegularStreamsGoOutInBurstsOfEightSectors) {
    const std::string path = workPath("s5000.cfb");
    const std::vector<uint8_t> data = pattern(5000, 7);
    NewDocument doc(path);
    const uintptr_t s = qelCreateStream(doc.root, "s5000");
    for (int i = 0; i < 5; ++i) {
        // Sector 0 is the header's: data starts at offset 512.
        EXPECT_EQ(qelSeek(doc.container, 0, QEL_SEEK_CUR), 512) << i;
        ASSERT_EQ(qelWrite(s, data.data() + 1000 * i, 1000), 1000);
        EXPECT_EQ(qelSeek(doc.container, 0, QEL_SEEK_CUR), i < 4 ? 512 : 512 + 8 * 512) << i;
    }
    // A rewrite inside the sectors already written changes them in place.
    std::vector<uint8_t> expected = data;
    const uint8_t patch[5] = {1, 2, 3, 4, 5};
    std::copy(patch, patch + 5, expected.begin() + 10);
    // Offset 10 lies within the burst already in the file, so this write cannot simply be merged
    // into pending data. It must also leave the container's position alone, because the next burst
    // continues from there.
    EXPECT_EQ(qelSeek(s, 10, QEL_SEEK_SET), 10);
    EXPECT_EQ(qelWrite(s, patch, 5), 5);
    EXPECT_EQ(qelSeek(doc.container, 0, QEL_SEEK_CUR), 512 + 8 * 512) << "container unmoved";
    qelSeek(s, 0, QEL_SEEK_END);
    qelCloseStream(s);
    ASSERT_EQ(doc.finish(), 0);
    const std::vector<uint8_t> file = readFile(path);
    const FileEntry e = fileEntry(file, 1);
    EXPECT_EQ(e.size, 5000u);
    EXPECT_EQ(e.start, 0u);
    // The pending 904 bytes take two more sectors after the burst's eight, so the chain runs from
    // 0 to 9 without a gap and ends there.
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(fatEntry(file, i), i + 1);
    EXPECT_EQ(fatEntry(file, 9), kEnd);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + sectorAt(0)));
    EXPECT_TRUE(std::all_of(file.begin() + sectorAt(0) + 5000, file.begin() + sectorAt(10),
                            [](uint8_t b) { return b == 0; }))
        << "the tenth sector holds 904 bytes and 120 zero bytes";
    expectTreeFile(path, storage("", {stream("s5000", expected)}));
}

// All 100 bytes are still pending when bytes 50 to 59 are overwritten. The stream is then closed
// with its position at 60, not at its end, and must still keep bytes 60 to 99 and the size of 100.
TEST(WriterLayout, ARewriteInThePendingPartKeepsWhatFollows) {
    const std::string path = workPath("s100rewrite.cfb");
    std::vector<uint8_t> data = pattern(100, 8);
    NewDocument doc(path);
    const uintptr_t s = qelCreateStream(doc.root, "s");
    ASSERT_TRUE(writeAll(s, data));
    const std::vector<uint8_t> patch(10, 0xAA);
    EXPECT_EQ(qelSeek(s, 50, QEL_SEEK_SET), 50);
    EXPECT_EQ(qelWrite(s, patch.data(), 10), 10);
    std::copy(patch.begin(), patch.end(), data.begin() + 50);
    qelCloseStream(s);
    ASSERT_EQ(doc.finish(), 0);
    EXPECT_EQ(fileEntry(readFile(path), 1).size, 100u);
    expectTreeFile(path, storage("", {stream("s", data)}));
}

// Two streams written in turn interleave their sectors; rewriting a long
// run of one after a seek back, then a place before it, changes exactly
// those bytes.
TEST(WriterLayout, RewritesAfterASeekBackFollowTheChainAcrossInterleavedSectors) {
    const std::string path = workPath("rewrite_interleaved.cfb");
    std::vector<uint8_t> a = pattern(40000, 3);
    const std::vector<uint8_t> b = pattern(40000, 4);
    NewDocument doc(path);
    const uintptr_t sa = qelCreateStream(doc.root, "a");
    const uintptr_t sb = qelCreateStream(doc.root, "b");
    // Alternating 5000-byte writes make both streams send out bursts in turn, so the sectors of
    // one stream are not contiguous. A rewrite that assumed they were would damage the other
    // stream.
    for (size_t at = 0; at < a.size(); at += 5000) {
        ASSERT_EQ(qelWrite(sa, a.data() + at, 5000), 5000);
        ASSERT_EQ(qelWrite(sb, b.data() + at, 5000), 5000);
    }
    const std::vector<uint8_t> patch = pattern(30000, 5);
    ASSERT_EQ(qelSeek(sa, 1000, QEL_SEEK_SET), 1000);
    // The patch covers bytes 1000 to 30999 in pieces of 700, the last one 600. As 700 is not a
    // multiple of 512, pieces start at varying places within a sector and cross sector boundaries.
    for (size_t at = 0; at < patch.size(); at += 700) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(700, patch.size() - at));
        ASSERT_EQ(qelWrite(sa, patch.data() + at, n), n) << at;
    }
    std::copy(patch.begin(), patch.end(), a.begin() + 1000);
    const uint8_t early[5] = {9, 8, 7, 6, 5};
    // Offset 300 lies before the run just rewritten. FAT chains link forwards only, so the place
    // cannot be reached from the last one used and has to be found again from the start of the
    // stream.
    ASSERT_EQ(qelSeek(sa, 300, QEL_SEEK_SET), 300);
    ASSERT_EQ(qelWrite(sa, early, 5), 5);
    std::copy(early, early + 5, a.begin() + 300);
    qelSeek(sa, 0, QEL_SEEK_END);
    qelCloseStream(sa);
    qelCloseStream(sb);
    ASSERT_EQ(doc.finish(), 0);
    // Stream b is compared too, which shows that no rewrite of a landed in a sector of b.
    expectTreeFile(path, storage("", {stream("a", a), stream("b", b)}));
}

// Streams below 4096 bytes live in the mini stream and larger ones in regular sectors, with 4096
// itself on the regular side. Size 0 counts as mini but owns no sector in either table.
TEST(WriterLayout, SizesAroundTheCutoffChooseTheTable) {
    struct Case {
        size_t size;
        bool mini;
    };
    for (const Case c :
         {Case{0, true}, Case{1, true}, Case{4095, true}, Case{4096, false}, Case{4097, false}}) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> data = pattern(c.size, 9);
        const std::string name = "cut" + std::to_string(c.size) + ".cfb";
        const std::vector<uint8_t> file =
            documentWith(name, [&](NewDocument &doc) { writeStream(doc, doc.root, "s", data); });
        const FileEntry root = fileEntry(file, 0), s = fileEntry(file, 1);
        EXPECT_EQ(s.size, c.size);
        // A mini stream without data ends its chain at once.
        EXPECT_EQ(root.start == kEnd, c.size == 0 || !c.mini);
        if (c.size == 0) {
            EXPECT_EQ(s.start, kEnd) << "an empty stream's chain ends at once";
            EXPECT_EQ(root.size, 0u);
        } else if (c.mini) {
            // The mini stream grows by whole mini sectors: 1 byte gives a root size of 64, and
            // 4095 bytes give 4096.
            EXPECT_EQ(root.size, (c.size + 63) / 64 * 64);
            EXPECT_EQ(s.start, 0u);
        } else {
            EXPECT_EQ(root.size, 0u);
            EXPECT_EQ(s.start, 0u) << "regular sectors start right after the header";
            // 4096 bytes leave nothing pending at the close, which gives the
            // mini stream its first sector; the commit frees it again.
            const uint32_t free = c.size == 4096 ? 1 : 0;
            // Both regular sizes give the same file length: 4096 bytes need 8 + 1 + 4 sectors and
            // 4097 need 9 + 0 + 4. With the header that makes 14 * 512 = 7168 bytes.
            EXPECT_EQ(file.size(), sectorAt(static_cast<uint32_t>((c.size + 511) / 512) + free + 4))
                << "the stream's sectors, the directory, the MiniFAT and two FAT sectors";
        }
        expectTreeFile(workPath(name), storage("", {stream("s", data)}));
    }
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

// A stream of 13,900 sectors: with the directory and the MiniFAT the FAT
// covers 13,902 sectors in 109 FAT sectors, one more than the header lists.
TEST(WriterLayout, A109SectorFatGetsT111AndOneDifatSector) {
    const std::string path = workPath("fat109.cfb");
    const std::vector<uint8_t> data = pattern(13900 * 512, 10);
    ASSERT_EQ(writeTreeFile(path, storage("", {stream("Big", data)})), 0);
    const std::vector<uint8_t> file = readFile(path);
    // The stream's 13900 sectors are followed by one directory sector and one MiniFAT sector. The
    // stream is not a multiple of eight sectors, so data is still pending at its close and no
    // extra freed sector shifts this number.
    const uint32_t f = 13902; // first FAT sector
    // Everything before the FAT, its 111 sectors and the one DIFAT sector add up to the file's
    // length, so nothing follows the DIFAT sector.
    ASSERT_EQ(file.size(), sectorAt(f + 111 + 1));
    EXPECT_EQ(le32(file, 44), 111u) << "the header counts all T FAT sectors";
    EXPECT_EQ(le32(file, 68), f + 111) << "first DIFAT sector";
    EXPECT_EQ(le32(file, 72), 1u);
    for (uint32_t i = 0; i < 109; ++i)
        ASSERT_EQ(le32(file, 76 + 4 * i), f + i) << i;
    // The header lists the first 109 FAT sectors, so the last two are named here. Of the sector's
    // 128 words, 127 can name FAT sectors; the last, at byte 508, links to the next DIFAT sector
    // and holds kEnd because there is none.
    const size_t difat = sectorAt(f + 111);
    EXPECT_EQ(le32(file, difat), f + 109);
    EXPECT_EQ(le32(file, difat + 4), f + 110);
    for (uint32_t i = 2; i < 127; ++i)
        ASSERT_EQ(le32(file, difat + 4 * i), kFree) << i;
    EXPECT_EQ(le32(file, difat + 508), kEnd);
    // Looks a sector up directly in the FAT, relying on the FAT sectors being consecutive from f.
    // Sector 13899, for instance, is entry 75 of FAT sector 108, as 108 * 128 = 13824.
    auto fat = [&](uint32_t sector) {
        return le32(file, sectorAt(f + sector / 128) + 4 * (sector % 128));
    };
    for (uint32_t i = 0; i < 111; ++i)
        ASSERT_EQ(fat(f + i), kFatMark) << i;
    EXPECT_EQ(fat(f + 111), kDifatMark);
    EXPECT_EQ(fat(13899), kEnd);
    EXPECT_EQ(fat(13900), kEnd) << "directory";
    EXPECT_EQ(fat(13901), kEnd) << "MiniFAT";
    // This is the first entry past the end of the file. Sectors 0 to 14013 exist, so entry 14014,
    // in the middle of the 110th FAT sector, must already be free.
    EXPECT_EQ(fat(f + 112), kFree);
    // The table covers 110 sectors; the 111th FAT sector holds free entries.
    EXPECT_TRUE(std::all_of(file.begin() + sectorAt(f + 110), file.begin() + sectorAt(f + 111),
                            [](uint8_t b) { return b == 0xFF; }));
    expectTreeFile(path, storage("", {stream("Big", data)}));
}

} // namespace
} // namespace kv::test
