// Memory streams: the memory image with its end marker, growth of the
// caller's block to exact sizes, and the seek rules that differ from files.
#include "stream_fixture.h"

#include "io/redirect.h"
#include "io/stream_record.h"

#include <gtest/gtest.h>

#include <climits>

namespace kv::test {
namespace {

// For a read, trailing zeros are dropped first and then one more byte, whatever its value, as the
// end marker. In the first case six bytes shrink to four, then to three, so the last content index
// is 2. A truncating open keeps the full size as room and starts with no content, which is why
// bufEnd is -1 while bufLast is 2.
TEST(MemoryStream, OpeningDropsTrailingZerosAndTheEndMarker) {
    struct Case {
        Bytes block;
        uint32_t mode;
        int32_t size, bufEnd, bufLast;
    };
    const Case cases[] = {
        {{0x41, 0x42, 0x43, 0xFF, 0, 0}, QEL_MODE_READ, 3, 2, 2},
        {{0x41, 0x42, 0x43}, QEL_MODE_READ, 2, 1, 1}, // the last byte is taken as marker
        {{0x41, 0x42, 0x43}, QEL_MODE_TRUNCATE, 3, -1, 2},
        {{0x41, 0x00, 0x42, 0x00}, QEL_MODE_READ, 2, 1, 1},
        {{0, 0, 0, 0, 0, 0, 0, 0}, QEL_MODE_READ, 0, -1, -1}, // no marker: empty
        {{0xFF}, QEL_MODE_READ, 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.block) + " mode " + std::to_string(c.mode));
        // No slack and no added marker, so the stream sees exactly the bytes of the table.
        MemoryBlock block(c.block, 0, false);
        QELOPENSTRUCT d = block.descriptor();
        const uintptr_t h = qelOpen("", &d, c.mode);
        ASSERT_NE(h, 0u);
        // The open writes the trimmed size back into the caller's descriptor.
        EXPECT_EQ(d.size, c.size);
        const StreamFields f = fields(h);
        EXPECT_EQ(f.bufEnd, c.bufEnd);
        EXPECT_EQ(f.length, c.bufEnd);
        EXPECT_EQ(f.bufLast, c.bufLast);
        EXPECT_EQ(f.fileNext, -1);
        EXPECT_EQ(f.lineFormat, QEL_LINE_LF);
        // bufEnd is the index of the last content byte, so the end position is one more. An empty
        // stream has -1 here and ends at 0.
        EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_END), c.bufEnd + 1);
        EXPECT_EQ(qelClose(h), 0);
    }
}

// The close puts the marker right behind the content. Comparing all 16 bytes also proves that the
// rest of the block stays zero.
TEST(MemoryStream, AWriterLeavesContentMarkerAndZeros) {
    MemoryBlock block(16);
    QELOPENSTRUCT d = block.descriptor(64);
    uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
    ASSERT_NE(h, 0u);
    const uint8_t abc[] = {0x41, 0x42, 0x43};
    EXPECT_EQ(qelWrite(h, abc, 3), 3);
    EXPECT_EQ(qelClose(h), 0);
    Bytes image(16, 0);
    image[0] = 0x41, image[1] = 0x42, image[2] = 0x43, image[3] = 0xFF;
    EXPECT_EQ(block.bytes(), image);

    // The descriptor is built anew because an open changes its size field. The reader must start
    // from the full block to find the marker behind the zeros.
    d = block.descriptor();
    h = qelOpen(nullptr, &d, QEL_MODE_READ);
    uint8_t back[8] = {};
    EXPECT_EQ(qelRead(h, back, 8), 3);
    EXPECT_EQ(Bytes(back, back + 3), Bytes(abc, abc + 3));
    EXPECT_EQ(qelClose(h), 0);
    EXPECT_EQ(block.bytes(), image) << "a reader writes no end marker";
}

// One step of 64 is enough here: 16 + 64 = 80 bytes hold index 19, and bufLast becomes 79. The
// marker then goes to index 20, behind the content and not at the end of the block.
TEST(MemoryStream, WritingPastTheBlockGrowsItByGrowBy) {
    MemoryBlock block(16);
    void *const before = block.address;
    QELOPENSTRUCT d = block.descriptor(64);
    const uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
    Bytes twenty(20, 0x5A);
    EXPECT_EQ(qelWrite(h, twenty.data(), 20), 20);
    EXPECT_EQ(block.size(), 80u);
    EXPECT_EQ(fields(h).bufLast, 79);
    // The descriptor carries the address of this variable, not of the block, so the stream can
    // store the new block there. The fixture later frees whatever the variable holds.
    EXPECT_NE(block.address, before) << "the caller's variable holds the new block";
    EXPECT_EQ(qelClose(h), 0);
    EXPECT_EQ(static_cast<uint8_t *>(block.address)[19], 0x5A);
    EXPECT_EQ(static_cast<uint8_t *>(block.address)[20], 0xFF);
}

// A seek sizes the block differently from a write: target, plus growBy, plus one, so 1000 + 16 + 1
// = 1017 and not a multiple of the step.
TEST(MemoryStream, SeekingPastTheBlockGrowsIt) {
    MemoryBlock block(16);
    QELOPENSTRUCT d = block.descriptor(16);
    const uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
    EXPECT_EQ(qelSeek(h, 1000, QEL_SEEK_SET), 1000);
    EXPECT_EQ(block.size(), 1017u);
    EXPECT_EQ(fields(h).bufLast, 1016);
    EXPECT_EQ(qelClose(h), 0);
    // The marker follows the content, not the position. With no byte written the content ends at
    // -1, so the marker lands at index 0 although the position was 1000.
    EXPECT_EQ(static_cast<uint8_t *>(block.address)[0], 0xFF) << "nothing was written";
}

TEST(MemoryStream, WritingFarPastTheEndGrowsInWholeSteps) {
    MemoryBlock block(16);
    QELOPENSTRUCT d = block.descriptor(10);
    const uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
    const uint8_t abc[] = {1, 2, 3};
    EXPECT_EQ(qelWrite(h, abc, 3), 3);
    // Three bytes of content plus 50 gives 53. The size checked below differs from the 53 + 10 + 1
    // = 64 that a growing seek from the start would give.
    EXPECT_EQ(qelSeek(h, 50, QEL_SEEK_END), 53);
    EXPECT_EQ(qelWrite(h, abc, 1), 1);
    EXPECT_EQ(block.size(), 56u) << "16 + 4 x 10: the first size that holds index 53";
    EXPECT_EQ(qelClose(h), 0);
    const Bytes image = block.bytes();
    EXPECT_EQ(image[53], 1);
    EXPECT_EQ(image[54], 0xFF);
    // Bytes between the old content and the new byte read as zero, so the gap holds no leftovers.
    EXPECT_EQ(image[10], 0);
}

// The write is refused as a whole, with -1 and not a count of 4, although four of the five bytes
// would fit. The close fails too, even if nothing was stored, because it still has to write its
// marker.
TEST(MemoryStream, AZeroGrowthMakesAFullBlockRefuseWrites) {
    MemoryBlock block(4);
    QELOPENSTRUCT d = block.descriptor(0);
    const uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(qelWrite(h, five, 5), -1);
    EXPECT_EQ(errorFlag(h), -1);
    EXPECT_EQ(block.size(), 4u);
    EXPECT_EQ(FlushQelIO(h), -1);
    EXPECT_EQ(qelClose(h), -1) << "no room for the end marker";
}

// The error flag set by the bad seek changes how a write that needs growth fails: it returns 0
// instead of -1 and leaves position, content and block size alone. A write that fits the four
// bytes exactly is still accepted, flag or no flag.
TEST(MemoryStream, AStreamInErrorWithAFullBlockAcceptsNothing) {
    MemoryBlock block(4);
    QELOPENSTRUCT d = block.descriptor(16);
    const uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
    EXPECT_EQ(qelSeek(h, -5, QEL_SEEK_SET), -1);
    EXPECT_EQ(errorFlag(h), -1);
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(qelWrite(h, six, 6), 0);
    const StreamFields f = fields(h);
    EXPECT_EQ(f.bufPos, 0) << "the window is left as it was before the call";
    EXPECT_EQ(f.bufEnd, -1);
    EXPECT_EQ(f.dirty, 0);
    EXPECT_EQ(block.size(), 4u);
    EXPECT_EQ(qelWrite(h, six, 4), 4) << "what fits still goes in";
    qelClose(h);
}

// A reader may stand at its end, as a file reader may, but not beyond; it
// never grows the caller's block.
TEST(MemoryStream, AReaderCannotSeekPastItsEnd) {
    // A hundred nonzero bytes, so that trimming can remove only the marker and the end is at
    // exactly 100.
    Bytes content(100, 7);
    MemoryBlock block(content);
    const void *address = block.address;
    QELOPENSTRUCT d = block.descriptor();
    const uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_READ);
    EXPECT_EQ(qelSeek(h, 99, QEL_SEEK_SET), 99);
    EXPECT_EQ(qelSeek(h, 100, QEL_SEEK_SET), 100);
    uint8_t byte = 0;
    EXPECT_EQ(qelRead(h, &byte, 1), 0) << "nothing at the end";
    EXPECT_EQ(qelSeek(h, -2, QEL_SEEK_CUR), 98);
    EXPECT_EQ(qelSeek(h, 2, QEL_SEEK_CUR), 100);
    EXPECT_EQ(block.address, address) << "the block stays where it was";
    EXPECT_EQ(errorFlag(h), 0);
    EXPECT_EQ(qelSeek(h, 99, QEL_SEEK_SET), 99);
    EXPECT_EQ(qelSeek(h, 101, QEL_SEEK_SET), -1);
    EXPECT_EQ(errorFlag(h), -1);
    // The refused seek to 101 left the position at 99. Only the error flag shows that it failed,
    // and later successful seeks do not clear it.
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_CUR), 99);
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_END), 100);
    EXPECT_EQ(qelSeek(h, 0, 3), -1) << "bad origin";
    EXPECT_EQ(errorFlag(h), -1) << "the flag stays set";
    qelClose(h);
}

// From position 3 or from the end at 3, adding INT32_MAX would overflow a signed 32-bit position.
// Seen from the start the target itself is representable, but a block reaching it plus a growth
// step of 16 is not. Each refusal leaves the block and the position as they were.
TEST(MemoryStream, PositionsPast2GiBAreRefusedNotWrapped) {
    MemoryBlock block(16);
    QELOPENSTRUCT d = block.descriptor(16);
    const uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
    const uint8_t abc[] = {1, 2, 3};
    EXPECT_EQ(qelWrite(h, abc, 3), 3);
    EXPECT_EQ(qelSeek(h, INT32_MAX, QEL_SEEK_CUR), -1);
    EXPECT_EQ(qelSeek(h, INT32_MAX, QEL_SEEK_END), -1);
    EXPECT_EQ(errorFlag(h), -1);
    EXPECT_EQ(qelSeek(h, INT32_MAX, QEL_SEEK_SET), -1) << "growth past 2^31 - 1 bytes";
    EXPECT_EQ(block.size(), 16u);
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_CUR), 3);
    qelClose(h);
}

TEST(MemoryStream, ABlockIsNeededToOpen) {
    QELOPENSTRUCT d{};
    EXPECT_EQ(qelOpen(nullptr, &d, QEL_MODE_READ), 0u) << "no source";
    // The source is the address of a variable that holds the block's address, so both levels can
    // be missing and each is tried.
    void *nothing = nullptr;
    d.source = reinterpret_cast<intptr_t>(&nothing);
    EXPECT_EQ(qelOpen("", &d, QEL_MODE_READ), 0u) << "no block";
    EXPECT_EQ(qelOpen(nullptr, nullptr, QEL_MODE_READ), 0u) << "neither path nor descriptor";
    // This block is valid, which leaves the negative size as the only reason for the refusal.
    MemoryBlock block(Bytes{1, 2});
    d = block.descriptor();
    d.size = -1;
    EXPECT_EQ(qelOpen(nullptr, &d, QEL_MODE_READ), 0u) << "negative size";
}

// Growth counts from the trimmed content and not from the allocation. The slack behind the three
// bytes is given up at the open, so one step of 8 gives 3 + 8 = 11 bytes.
TEST(MemoryStream, FillAndFlushOnAMemoryStream) {
    MemoryBlock block(Bytes{1, 2, 3}, 5);
    QELOPENSTRUCT d = block.descriptor(8);
    const uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_CREATE);
    EXPECT_EQ(FillQelIOBuf(h), 0) << "nothing more to read";
    EXPECT_EQ(FlushQelIO(h), 1) << "a flush grows the block";
    EXPECT_EQ(block.size(), 3u + 8u);
    qelClose(h);
}

// A redirected handle is read and seeked by the calls another layer
// registered (none in this program until the test registers its own); they
// take a count above 0, so smaller counts never reach them.
struct RecordedCalls {
    // The registered calls are plain functions without a context argument, so their counters have
    // to be static.
    static inline int32_t reads = 0, seeks = 0;
    static int32_t read(uintptr_t, void *, uint32_t count) {
        ++reads;
        // One less than asked for, so that the result cannot be mistaken for a full read of the
        // memory stream.
        return static_cast<int32_t>(count) - 1;
    }
    static int32_t seek(uintptr_t, int32_t offset, int32_t origin) {
        ++seeks;
        // Mixes both arguments into the result, so that 7 from the end comes back as 207 and a
        // lost or swapped origin would show.
        return offset + 100 * origin;
    }
};

TEST(RedirectedHandle, GoesToTheRegisteredCallsWithCountsAboveZero) {
    TestStream s(Kind::Memory, Bytes{1, 2, 3}, QEL_MODE_READ);
    // The flag is set directly in the stream's record, which is what sends reads and seeks away
    // from the memory block.
    kv::io::lockStream(s.handle())->docRedirect = 1;
    uint8_t buf[4];
    EXPECT_EQ(qelRead(s.handle(), buf, 3), -1) << "nothing registered";
    EXPECT_EQ(qelSeek(s.handle(), 0, QEL_SEEK_SET), -1) << "nothing registered";

    const kv::io::RedirectCalls calls{RecordedCalls::read, RecordedCalls::seek};
    kv::io::registerRedirectCalls(&calls);
    EXPECT_EQ(qelRead(s.handle(), buf, 3), 2);
    EXPECT_EQ(qelSeek(s.handle(), 7, QEL_SEEK_END), 207);
    // Counts of zero and below give 0 without a call, INT32_MIN included. The counter checked
    // afterwards still stands at 1.
    for (int32_t count : {0, -1, INT32_MIN})
        EXPECT_EQ(qelRead(s.handle(), buf, count), 0) << count;
    EXPECT_EQ(RecordedCalls::reads, 1);
    EXPECT_EQ(RecordedCalls::seeks, 1);
    // The registration takes no handle and so holds for the whole program. It is removed here so
    // that later tests again start with none.
    kv::io::registerRedirectCalls(nullptr);

    // With the flag cleared the read starts at the first byte, which shows that the redirected
    // calls never moved the stream's own position.
    kv::io::lockStream(s.handle())->docRedirect = 0;
    ASSERT_EQ(qelRead(s.handle(), buf, 3), 3) << "the memory stream's own bytes again";
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{1, 2, 3}));
}

} // namespace
} // namespace kv::test
