// Behaviours that file, memory and callback streams share, run as one table
// over all three kinds.
#include "stream_fixture.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kv::test {
namespace {

// Each byte holds its own index modulo 256, so for the lengths used here, 100 and 200, a value
// read back names the offset it came from.
Bytes sequence(size_t n) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), uint8_t{0});
    return b;
}

class EveryKind : public ::testing::TestWithParam<Kind> {};

// A read past the end gives the bytes that are left, not an error: of 100 bytes the first call
// takes 0 to 63, the second the remaining 36 (64 to 99), and the third returns 0.
TEST_P(EveryKind, ShortReadsAtTheEndOfTheData) {
    TestStream s(GetParam(), sequence(100), QEL_MODE_READ);
    uint8_t buf[64];
    EXPECT_EQ(qelRead(s.handle(), buf, 0), 0);
    EXPECT_EQ(qelRead(s.handle(), buf, 64), 64);
    EXPECT_EQ(buf[63], 63);
    EXPECT_EQ(qelRead(s.handle(), buf, 64), 36);
    EXPECT_EQ(buf[0], 64);
    EXPECT_EQ(buf[35], 99);
    EXPECT_EQ(qelRead(s.handle(), buf, 64), 0);
}

TEST_P(EveryKind, SeeksFromEveryOrigin) {
    TestStream s(GetParam(), Bytes{0x41, 0x42, 0x43}, QEL_MODE_READ);
    const uintptr_t h = s.handle();
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_END), 3);
    EXPECT_EQ(qelSeek(h, -1, QEL_SEEK_END), 2);
    uint8_t c = 0;
    EXPECT_EQ(qelRead(h, &c, 1), 1);
    EXPECT_EQ(c, 0x43);
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_CUR), 3);
    EXPECT_EQ(qelSeek(h, 1, QEL_SEEK_SET), 1);
    EXPECT_EQ(qelSeek(h, 1, QEL_SEEK_CUR), 2);
    EXPECT_EQ(qelRead(h, &c, 1), 1);
    EXPECT_EQ(c, 0x43);
    // The target lies before the start. The refusal must not move the stream, which stands at 3
    // after the read of the byte at 2.
    EXPECT_EQ(qelSeek(h, -5, QEL_SEEK_SET), -1);
    EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_CUR), 3) << "a refused seek leaves the position";
}

TEST_P(EveryKind, WrittenBytesReadBackAfterSeekingToTheStart) {
    TestStream s(GetParam(), {}, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
    const Bytes data = sequence(200);
    EXPECT_EQ(qelWrite(s.handle(), data.data(), 200), 200);
    EXPECT_EQ(qelSeek(s.handle(), 0, QEL_SEEK_CUR), 200);
    EXPECT_EQ(qelSeek(s.handle(), 0, QEL_SEEK_SET), 0);
    Bytes back(200);
    EXPECT_EQ(qelRead(s.handle(), back.data(), 200), 200);
    EXPECT_EQ(back, data);
    // Rewriting inside the data must neither cut nor shift what follows: bytes 10 to 12 change and
    // the length stays 200.
    EXPECT_EQ(qelSeek(s.handle(), 10, QEL_SEEK_SET), 10);
    const uint8_t patch[3] = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(qelWrite(s.handle(), patch, 3), 3);
    Bytes expected = data;
    std::copy(patch, patch + 3, expected.begin() + 10);
    EXPECT_EQ(s.closeAndContents(), expected);
}

TEST_P(EveryKind, LargeTransfersCrossManyWindows) {
    const Bytes data = [] {
        Bytes b(100000);
        // The i >> 9 term breaks the 256-byte period of i * 7. Bytes one window of 12288 apart
        // then differ by 24 (12288 / 512), so a window stored or loaded at the wrong place shows
        // up in the comparison.
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        return b;
    }();
    TestStream s(GetParam(), {}, QEL_MODE_CREATE);
    for (size_t at = 0; at < data.size();) {
        // 4321 does not divide the window size, so writes straddle its edges; 23 full writes and a
        // last one of 617 bytes make 100000.
        const int32_t n = static_cast<int32_t>(std::min<size_t>(4321, data.size() - at));
        ASSERT_EQ(qelWrite(s.handle(), data.data() + at, n), n);
        at += n;
    }
    ASSERT_EQ(qelSeek(s.handle(), 0, QEL_SEEK_SET), 0);
    Bytes back(data.size());
    ASSERT_EQ(qelRead(s.handle(), back.data(), 30000), 30000);
    ASSERT_EQ(qelRead(s.handle(), back.data() + 30000, 70000), 70000);
    EXPECT_EQ(back, data);
    EXPECT_EQ(s.closeAndContents(), data);
}

// Reads and writes report a null handle as 0 bytes moved, while seek, close, fill and flush report
// it as -1.
TEST_P(EveryKind, NullHandlesAreRefused) {
    uint8_t c = 0;
    EXPECT_EQ(qelRead(0, &c, 1), 0);
    EXPECT_EQ(qelWrite(0, &c, 1), 0);
    EXPECT_EQ(qelSeek(0, 0, QEL_SEEK_SET), -1);
    EXPECT_EQ(qelClose(0), -1);
    EXPECT_EQ(FillQelIOBuf(0), -1);
    EXPECT_EQ(FlushQelIO(0), -1);
}

INSTANTIATE_TEST_SUITE_P(Streams, EveryKind, ::testing::ValuesIn(kAllKinds),
                         [](const auto &info) { return kindName(info.param); });

} // namespace
} // namespace kv::test
