// Record descriptors: memory layouts and stream sizes of the system's own
// descriptors, the reader's padding rules, the writer's skipping, and the
// refusals of malformed descriptors.
#include "stream_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kv::test {
namespace {

// One piece of the expected memory image of a record.
struct Piece {
    // Copy takes bytes from the stream, Zero is padding the reader clears, and Untouched is memory
    // it steps over without writing.
    enum What { Copy, Zero, Untouched } what;
    uint32_t length;
};

// The pieces describe one record. Their lengths add up to memorySize, and the Copy pieces alone
// add up to streamSize.
struct Layout {
    const char *descriptor;
    std::vector<Piece> pieces;
    uint32_t memorySize;
    uint32_t streamSize;
};

// Any nonzero value would do: it has to differ from the zeros the reader writes, so that cleared
// and untouched padding can be told apart.
constexpr uint8_t kFill = 0xCC; // what the destination held before the read

// The memory image of `records` records read from stream bytes `stream`
// (little-endian stream on a little-endian host: values are copied as they
// are).
Bytes expectedImage(const Layout &l, const Bytes &stream, uint32_t records) {
    // The stream index runs on across pieces and records and moves only for Copy, since padding
    // takes up memory but no stream bytes.
    Bytes image;
    size_t from = 0;
    for (uint32_t r = 0; r < records; ++r)
        for (const Piece &p : l.pieces)
            for (uint32_t i = 0; i < p.length; ++i)
                image.push_back(p.what == Piece::Copy   ? stream[from++]
                                : p.what == Piece::Zero ? 0
                                                        : kFill);
    return image;
}

// Counts up from 1, so a byte copied to the wrong place shows up. Values wrap after 255 and repeat
// every 256 bytes.
Bytes streamPattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i + 1);
    return b;
}

using P = Piece;
// Worked example for the third row: 64C, 1S, 2C, 3L, 16C and 1L fill offsets 0 to 99 without a
// gap. 2D needs a multiple of 8, so four zeros lead to 104. 2D, 2L and 2C take 26 bytes up to 130,
// and six zeros round the record up to 136, the widest element being 8. Bracketed runs and unions
// take aligned room in memory but nothing from the stream.
const Layout kLayouts[] = {
    {"25l", {{P::Copy, 100}}, 100, 100},
    {"8c16c5s10c8l", {{P::Copy, 76}}, 76, 76},
    {"64C1S2C3L16C1L2D2L2C", {{P::Copy, 100}, {P::Zero, 4}, {P::Copy, 26}, {P::Zero, 6}}, 136, 126},
    {"64C1S2C3L16C1L2D2L2C2C",
     {{P::Copy, 100}, {P::Zero, 4}, {P::Copy, 28}, {P::Zero, 4}},
     136,
     128},
    {"2C[1L]1S",
     {{P::Copy, 2}, {P::Zero, 2}, {P::Untouched, 4}, {P::Copy, 2}, {P::Zero, 2}},
     12,
     4},
    {"1C(1L|2S|1D)1C",
     {{P::Copy, 1}, {P::Zero, 7}, {P::Untouched, 8}, {P::Copy, 1}, {P::Zero, 7}},
     24,
     2},
    {"3C1D", {{P::Copy, 3}, {P::Zero, 5}, {P::Copy, 8}}, 16, 11},
    {"1C1S", {{P::Copy, 1}, {P::Untouched, 1}, {P::Copy, 2}}, 4, 3}, // S padding is left alone
    {"1C{1C1L}1C",
     {{P::Copy, 1}, {P::Zero, 3}, {P::Copy, 1}, {P::Zero, 3}, {P::Copy, 5}, {P::Zero, 3}},
     16,
     7},
};

// Lets a failing case print its descriptor, where the test library would otherwise dump the raw
// bytes of the struct.
void PrintTo(const Layout &l, std::ostream *os) {
    *os << l.descriptor;
}

class Layouts : public ::testing::TestWithParam<Layout> {};

TEST_P(Layouts, ReadTwoRecordsIntoTheirAlignedLayout) {
    const Layout &l = GetParam();
    // The five extra stream bytes let a read that takes too much succeed, so that the position
    // check below catches it.
    const Bytes stream = streamPattern(2 * l.streamSize + 5);
    TestStream s(Kind::Memory, stream, QEL_MODE_READ);
    // Eight spare bytes behind the two records must keep their fill, which exposes a write beyond
    // the destination.
    Bytes memory(2 * l.memorySize + 8, kFill);
    EXPECT_EQ(qelReadStruct(s.handle(), l.descriptor, memory.data(), 2), 2);
    EXPECT_EQ(qelSeek(s.handle(), 0, QEL_SEEK_CUR), int32_t(2 * l.streamSize));
    Bytes expected = expectedImage(l, stream, 2);
    // Guards the table: pieces that do not add up to memorySize would otherwise look like a reader
    // fault.
    ASSERT_EQ(expected.size(), 2 * l.memorySize) << "the table itself";
    expected.resize(memory.size(), kFill);
    EXPECT_EQ(memory, expected);
}

// The reverse of the read test. Padding in the source is overwritten with 0xEE, so if the writer
// sent any of it the output would no longer equal the packed stream.
TEST_P(Layouts, WriteSkipsThePaddingOfTheSource) {
    const Layout &l = GetParam();
    if (std::strchr(l.descriptor, '(') != nullptr)
        GTEST_SKIP() << "the writer takes no unions";
    const Bytes stream = streamPattern(2 * l.streamSize);
    Bytes memory = expectedImage(l, stream, 2);
    for (size_t i = 0, at = 0; i < 2; ++i) // padding holds garbage the writer must skip
        for (const Piece &p : l.pieces) {
            // Untouched pieces are spoiled as well as Zero ones, because a skipped run must not
            // reach the stream either.
            if (p.what != Piece::Copy)
                std::memset(memory.data() + at, 0xEE, p.length);
            at += p.length;
        }
    TestStream s(Kind::Memory, {}, QEL_MODE_CREATE);
    EXPECT_EQ(qelWriteStruct(s.handle(), l.descriptor, memory.data(), 2), 2);
    EXPECT_EQ(s.closeAndContents(), stream);
}

// Cases are named by index because test names may not contain the brackets and braces of the
// descriptors.
INSTANTIATE_TEST_SUITE_P(Descriptors, Layouts, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST(RecordDescriptor, TheXwdHeaderReadsAsBigEndianWords) {
    Bytes stream;
    // Builds each word with its high byte first. Word 1 is 0x01ACCEF0 and goes in as 01 AC CE F0.
    for (uint32_t i = 0; i < 25; ++i)
        for (int shift : {24, 16, 8, 0})
            stream.push_back(static_cast<uint8_t>((i * 0x01010101u + 0x00ABCDEFu) >> shift));
    for (Kind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        TestStream s(kind, stream, QEL_MODE_READ);
        // Order 1 selects big-endian. It has to be set before the read, since the conversion
        // happens while the records are transferred.
        qelSetDataFormat(s.handle(), 1, 0);
        uint32_t header[25] = {};
        EXPECT_EQ(qelReadStruct(s.handle(), "25l", header, 1), 1);
        for (uint32_t i = 0; i < 25; ++i)
            EXPECT_EQ(header[i], i * 0x01010101u + 0x00ABCDEFu);
    }
}

TEST(RecordDescriptor, AShortTransferEndsTheCall) {
    TestStream s(Kind::File, streamPattern(150), QEL_MODE_READ);
    uint32_t records[50];
    std::memset(records, 0xCC, sizeof records);
    // Two records need 200 bytes and the stream has 150. The call returns 0 and not the one record
    // that was complete, yet that record stays in the buffer.
    EXPECT_EQ(qelReadStruct(s.handle(), "25l", records, 2), 0);
    EXPECT_EQ(std::memcmp(records, streamPattern(100).data(), 100), 0) << "first record complete";

    TestStream chars(Kind::Memory, Bytes{1, 2, 3}, QEL_MODE_READ);
    uint8_t buf[16];
    EXPECT_EQ(qelReadStruct(chars.handle(), "4C1C", buf, 1), 0)
        << "a short character read goes on, the next transfer finds nothing";
    EXPECT_EQ(qelReadStruct(chars.handle(), "0L", buf, 1), 0) << "a zero count";

    TestStream failing(Kind::Callback, Bytes{1, 2, 3}, QEL_MODE_READ);
    // Makes every read of the I/O procedure fail, starting with the first. A failure gives -1,
    // where running out of data gives 0.
    failing.backing().failReadsFrom = 0;
    EXPECT_EQ(qelReadStruct(failing.handle(), "2C1L", buf, 1), -1) << "a failed character read";
}

// A character element is the only one that can come back short but not
// empty; at the end of the records nothing else would notice it.
TEST(RecordDescriptor, RecordsWhoseLastCharactersAreMissingFail) {
    for (Kind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        TestStream s(kind, streamPattern(8), QEL_MODE_READ);
        uint8_t buf[9] = {};
        // The last 3C gets two bytes. No later element exists that could come back empty, so the
        // short count itself has to fail the call.
        EXPECT_EQ(qelReadStruct(s.handle(), "3C", buf, 3), 0) << "8 of 9 bytes";
        EXPECT_EQ(std::memcmp(buf, streamPattern(8).data(), 8), 0) << "what came is kept";

        TestStream one(kind, streamPattern(10), QEL_MODE_READ);
        uint32_t record[4] = {};
        // The long takes four of the ten bytes, which leaves six for the characters.
        EXPECT_EQ(qelReadStruct(one.handle(), "1L10C", record, 1), 0) << "6 of 10 characters";
    }

    // An I/O procedure that takes 6 bytes in all, and then some of a write.
    struct Sink {
        int32_t room = 6;
        static intptr_t proc(intptr_t first, int32_t op, intptr_t, intptr_t b) {
            auto *sink = reinterpret_cast<Sink *>(first);
            // The value returned for the open comes back as the first argument of later calls, so
            // handing on the pointer keeps the sink reachable.
            if (op != QEL_IO_WRITE)
                return op == QEL_IO_OPEN ? first : 0;
            // Takes only what still fits and reports that count, so a write can succeed in part:
            // the long uses four of the six bytes and the characters get two.
            const int32_t taken = std::min(sink->room, static_cast<int32_t>(b));
            sink->room -= taken;
            return taken;
        }
    } sink;
    QELOPENSTRUCT d{};
    d.source = reinterpret_cast<intptr_t>(&sink);
    d.ioProc = Sink::proc;
    const uintptr_t out = qelOpen(nullptr, &d, QEL_MODE_CREATE);
    ASSERT_NE(out, 0u);
    const uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(qelWriteStruct(out, "1L4C", source, 1), 0) << "2 of 4 characters went";
    qelClose(out);
}

TEST(RecordDescriptor, UnknownLettersAreTransferredAroundButFailTheCall) {
    TestStream s(Kind::Memory, streamPattern(40), QEL_MODE_READ);
    uint8_t buf[64];
    // The space is the unknown letter. It fails the call, but the elements around it still move
    // the position by 8 + 3 = 11.
    EXPECT_EQ(qelReadStruct(s.handle(), "2l 3c", buf, 1), 0);
    EXPECT_EQ(qelSeek(s.handle(), 0, QEL_SEEK_CUR), 11) << "every element was read";
    EXPECT_EQ(qelReadStruct(s.handle(), "1C", buf, 0), 0) << "no records";
    EXPECT_EQ(qelSeek(s.handle(), 0, QEL_SEEK_CUR), 11);
    EXPECT_EQ(qelReadStruct(s.handle(), "1C1P1}1|1]", buf, 1), 1) << "letters the reader ignores";

    TestStream w(Kind::Memory, {}, QEL_MODE_CREATE);
    uint8_t src[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    // The alternatives are written one after another instead of overlapping: 1 + 4 + 4 + 8 + 1 =
    // 18 bytes.
    EXPECT_EQ(qelWriteStruct(w.handle(), "1C(1L|2S|1D)1C", src, 1), 0) << "no unions";
    EXPECT_EQ(qelSeek(w.handle(), 0, QEL_SEEK_CUR), 18) << "its elements went out in a row";
    // The same P that the reader passes over makes the writer fail.
    EXPECT_EQ(qelWriteStruct(w.handle(), "1C1P", src, 1), 0);
}

TEST(RecordDescriptor, MalformedDescriptorsAreRefusedWithoutReadingPastTheirEnd) {
    TestStream s(Kind::Memory, streamPattern(200), QEL_MODE_READ);
    uint8_t buf[256];
    EXPECT_EQ(qelReadStruct(s.handle(), "25l3", buf, 1), 1) << "a trailing count is ignored";
    EXPECT_EQ(qelSeek(s.handle(), 0, QEL_SEEK_SET), 0);
    // Each string is followed by bytes that an overrun would pick up.
    const char unclosed[] = "1C(1L\0)1D";
    // The string ends at the NUL inside the literal. A scan that ran on would meet the closing
    // parenthesis behind it and accept the union.
    EXPECT_EQ(qelReadStruct(s.handle(), unclosed, buf, 1), 0);
    EXPECT_EQ(qelReadStruct(s.handle(), "1C(1L|(1S)", buf, 1), 0);
    // The count is 2^20 + 1, and the reader refuses it before taking a byte.
    EXPECT_EQ(qelReadStruct(s.handle(), "1048577C", buf, 1), 0);
    EXPECT_EQ(qelReadStruct(s.handle(), "99999999999999999999999C", buf, 1), 0);
    EXPECT_EQ(qelReadStruct(s.handle(), nullptr, buf, 1), 0);
    // The first strings start with a valid 1C, so a position of 0 proves that a descriptor is
    // checked as a whole before the transfer starts.
    EXPECT_EQ(qelSeek(s.handle(), 0, QEL_SEEK_CUR), 0) << "nothing was read";

    TestStream w(Kind::Memory, {}, QEL_MODE_CREATE);
    // The count is 2^32 + 1, which would wrap to 1 in 32 bits and then pass as a harmless single
    // character.
    EXPECT_EQ(qelWriteStruct(w.handle(), "4294967297C", buf, 1), 0);
    EXPECT_EQ(qelSeek(w.handle(), 0, QEL_SEEK_CUR), 0) << "nothing was written";
}

// A descriptor that opens with a group gets the width of that group alone: "(1C)1D" gives 1 and
// "{1S}1L" gives 2, although a wider element follows. Further in, a group counts with the rest, as
// the bracketed long does in "2C[1L]1S". An empty or null text gives 1, never 0.
TEST(RecordDescriptor, PadWidthIsTheLargestAlignment) {
    const std::pair<const char *, int32_t> cases[] = {
        {"3C", 1},       {"1S3C", 2},           {"3C1D", 8},   {"25l", 4},    {"", 1},
        {"2C[1L]1S", 4}, {"1C(1L|2S|1D)1C", 8}, {"(1C)1D", 1}, {"{1S}1L", 2}, {"1f", 4},
    };
    for (const auto &[text, width] : cases)
        EXPECT_EQ(GetPadWidth(text), width) << text;
    EXPECT_EQ(GetPadWidth(nullptr), 1);
}

// Elements are aligned inside an alternative, but no padding is added at its end. In
// "(2C(1D|1C)1C)" two characters are followed by a gap up to 8, the inner union takes 8 more and
// the last character makes 17. The returned position is the matching parenthesis, or the NUL if
// there is none.
TEST(RecordDescriptor, UnionSizeIsItsLargestAlternative) {
    struct Case {
        const char *text;
        uint32_t size;
        size_t end; // index of the returned position
    };
    const Case cases[] = {
        {"(1L|2S|1D)1C", 8, 9}, {"(1C|1S1C)", 3, 8}, {"(1C1L)", 8, 5}, {"(2C(1D|1C)1C)", 17, 12},
        {"()", 0, 1},           {"(3)", 0, 2},       {"(1L", 4, 3}, // not closed: the NUL
        {"(1C(1D", 16, 6},                                          // nor here
    };
    for (const Case &c : cases) {
        // Starts at a value that no case expects, so that a size of 0 must really have been
        // stored.
        uint32_t size = 99;
        const char *end = GetUnionSize(c.text, &size);
        EXPECT_EQ(size, c.size) << c.text;
        EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << c.text;
    }
}

} // namespace
} // namespace kv::test
