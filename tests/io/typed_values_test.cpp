// Typed values: byte order, 16.16 fixed-point reals, short reads, and
// failing writes, on every kind of stream.
#include "stream_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kv::test {
namespace {

class TypedValues : public ::testing::TestWithParam<Kind> {};

TEST_P(TypedValues, IntegersInBothByteOrders) {
    // Only 1 selects big-endian; 2 is read like 0, as little-endian. The bytes 00 00 01 00 are
    // then 256 in big-endian order and 65536 in little-endian order.
    for (int16_t order : {0, 1, 2}) {
        SCOPED_TRACE(order);
        TestStream s(GetParam(), Bytes{0x12, 0x34, 0x00, 0x00, 0x01, 0x00}, QEL_MODE_READ);
        EXPECT_EQ(qelSetDataFormat(s.handle(), order, 0), 0);
        uint16_t sh = 0;
        uint32_t lg = 0;
        EXPECT_EQ(qelReadShort(s.handle(), &sh, 1), 1);
        EXPECT_EQ(qelReadLong(s.handle(), &lg, 1), 1);
        EXPECT_EQ(sh, order == 1 ? 0x1234 : 0x3412);
        EXPECT_EQ(lg, order == 1 ? 256u : 65536u);
    }
}

TEST_P(TypedValues, AShortReadReturnsZeroAndLeavesTheRawBytes) {
    TestStream s(GetParam(), Bytes{1, 2, 3, 4, 5, 6}, QEL_MODE_READ);
    qelSetDataFormat(s.handle(), 1, 0);
    uint8_t raw[8];
    std::memset(raw, 0xCC, sizeof raw);
    // Two longs need 8 bytes and only 6 are there. The result is 0 although the first long is
    // complete, the 6 bytes stay in stream order without conversion, and the last 2 bytes of the
    // buffer are untouched. A caller must not use the buffer as values after a 0.
    EXPECT_EQ(qelReadLong(s.handle(), raw, 2), 0);
    EXPECT_EQ(Bytes(raw, raw + 8), (Bytes{1, 2, 3, 4, 5, 6, 0xCC, 0xCC}));
    EXPECT_EQ(qelReadShort(s.handle(), raw, 0), 0);
    EXPECT_EQ(qelReadDouble(s.handle(), raw, -1), 0);
}

TEST_P(TypedValues, FixedPointRealsAreSixteenSixteen) {
    TestStream s(GetParam(), Bytes{0x00, 0x01, 0x80, 0x00}, QEL_MODE_CREATE | QEL_MODE_UPDATE);
    const uintptr_t h = s.handle();
    // The second argument is the byte order and the third selects fixed-point reals. 00 01 80 00
    // is 0x00018000, or 98304, and 98304 / 65536 = 1.5.
    qelSetDataFormat(h, 1, 1);
    float f = 0;
    EXPECT_EQ(qelReadFloat(h, &f, 1), 1);
    EXPECT_EQ(f, 1.5f);
    qelSetDataFormat(h, 1, 0);
    qelSeek(h, 0, QEL_SEEK_SET);
    EXPECT_EQ(qelReadFloat(h, &f, 1), 1);
    uint32_t bits;
    // The bits are compared rather than the float, since this pattern read as an IEEE number is a
    // tiny value. The byte order still applies when the real format is 0.
    std::memcpy(&bits, &f, 4);
    EXPECT_EQ(bits, 0x00018000u) << "IEEE reals are not converted";

    qelSetDataFormat(h, 1, 1);
    qelSeek(h, 0, QEL_SEEK_SET);
    // -1.5 * 65536 is -98304, in two's complement 0xFFFE8000, which is stored as FF FE 80 00 over
    // the four old bytes.
    const float minusOneAndAHalf = -1.5f;
    EXPECT_EQ(qelWriteFloat(h, &minusOneAndAHalf, 1), 1);
    qelSeek(h, 0, QEL_SEEK_SET);
    EXPECT_EQ(qelReadFloat(h, &f, 1), 1);
    EXPECT_EQ(f, -1.5f);
    EXPECT_EQ(s.closeAndContents(), (Bytes{0xFF, 0xFE, 0x80, 0x00}));
}

TEST_P(TypedValues, DoublesInBothByteOrders) {
    for (int16_t order : {1, 0}) {
        TestStream s(GetParam(), {}, QEL_MODE_CREATE);
        qelSetDataFormat(s.handle(), order, 0);
        const double one = 1.0;
        EXPECT_EQ(qelWriteDouble(s.handle(), &one, 1), 1);
        // 1.0 is 0x3FF0000000000000 in IEEE 754, so the order shows in where 3F F0 lands: first
        // or, reversed, last.
        const Bytes be{0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
        const Bytes le{0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
        EXPECT_EQ(s.closeAndContents(), order == 1 ? be : le);
    }
}

TEST_P(TypedValues, CharactersPassReadAndWriteResultsThrough) {
    TestStream s(GetParam(), Bytes{1, 2, 3}, QEL_MODE_UPDATE);
    uint8_t b[8];
    // Unlike the wider types, a short character read returns the count it got, 3 of 8, and not 0.
    EXPECT_EQ(qelReadChar(s.handle(), b, 8), 3);
    // The write follows the read with no seek between them, so it lands at position 3 and
    // lengthens the data to 5 bytes.
    EXPECT_EQ(qelWriteChar(s.handle(), b, 2), 2);
    EXPECT_EQ(s.closeAndContents(), (Bytes{1, 2, 3, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Streams, TypedValues, ::testing::ValuesIn(kAllKinds),
                         [](const auto &info) { return kindName(info.param); });

TEST(TypedValues, AFailingWriteEndsTheArray) {
    TestStream s(Kind::Callback, {}, QEL_MODE_CREATE);
    // The first value goes out as write 0 and the second fails as write 1. The result is -1, not
    // the count of values already stored, so a caller can't learn from it that 4 bytes were
    // written.
    s.backing().failWritesFrom = 1;
    const uint32_t longs[3] = {0x01020304, 5, 6};
    qelSetDataFormat(s.handle(), 1, 0);
    EXPECT_EQ(qelWriteLong(s.handle(), longs, 3), -1);
    EXPECT_EQ(s.backing().writes, 2) << "one write per value, none after the failure";
    EXPECT_EQ(s.backing().data, (Bytes{1, 2, 3, 4}));
}

TEST(TypedValues, FixedPointEncodingTruncatesTowardZero) {
    struct Case {
        float value;
        uint32_t bits;
    };
    // The bits are the value times 65536 in two's complement: -0.25 gives -16384, which is
    // 0xFFFFC000. For 40000.5 the upper half is 0x9C40, which as a signed 16-bit number is -25536.
    // NaN is stored as 0.
    const Case cases[] = {
        {1.5f, 0x00018000u},
        {-1.5f, 0xFFFE8000u},
        {0.5f, 0x00008000u},
        {-0.25f, 0xFFFFC000u},
        {100.75f, 0x0064C000u},
        {0.0f, 0u},
        {32767.5f, 0x7FFF8000u},
        {-32768.0f, 0x80000000u},
        {40000.5f, 0x9C408000u}, // an integer part that does not fit wraps
        {std::numeric_limits<float>::quiet_NaN(), 0u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        MemoryBlock block(16);
        QELOPENSTRUCT d = block.descriptor(16);
        const uintptr_t h = qelOpen(nullptr, &d, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
        qelSetDataFormat(h, 1, 1);
        EXPECT_EQ(qelWriteFloat(h, &c.value, 1), 1);
        qelClose(h);
        // The block is reached through the address variable after the close, because the stream
        // updates that variable. Order 1 puts the highest byte first, so p[0] is shifted by 24.
        const uint8_t *p = static_cast<uint8_t *>(block.address);
        EXPECT_EQ(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], c.bits);
    }
}

TEST(TypedValues, ArraysWrittenIntoTheWindowFailLikeSingleWrites) {
    // A read-only file fails at the first flush: the values that fit in the
    // window are taken, the one that does not fit fails the call with -1.
    TempPath path("typed-ro");
    writeFile(path.str(), Bytes(10));
    const uintptr_t h = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    // 4000 values are 16000 bytes, but the window takes 12288, which is exactly 3072 of them.
    // Value 3073 forces the flush that fails, and the window stays full.
    std::vector<uint32_t> values(4000, 0x11223344);
    EXPECT_EQ(qelWriteLong(h, values.data(), 4000), -1);
    EXPECT_EQ(fields(h).bufPos, 12288);
    // Once the stream is in error the same call gives 0 instead of -1, so neither result alone
    // tells how many values were taken.
    EXPECT_EQ(qelWriteLong(h, values.data(), 1), 0) << "in error with a full window";
    qelClose(h);

    // A memory stream in error: the value that meets the full block is
    // refused and the window stands where that value began.
    MemoryBlock block(10);
    QELOPENSTRUCT d = block.descriptor(16);
    const uintptr_t m = qelOpen(nullptr, &d, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
    // The refused seek serves to put the stream in error.
    EXPECT_EQ(qelSeek(m, -1, QEL_SEEK_SET), -1);
    // Three longs need 12 bytes and the block has 10. Two fit, and the third would cover 8 to 11,
    // so bufPos goes back to 8 and bufEnd stands just before it, at 7.
    EXPECT_EQ(qelWriteLong(m, values.data(), 3), 0);
    EXPECT_EQ(fields(m).bufPos, 8);
    EXPECT_EQ(fields(m).bufEnd, 7);
    qelClose(m);
}

TEST(TypedValues, DataFormatStartsLittleEndianIeee) {
    TestStream s(Kind::Memory, Bytes{1}, QEL_MODE_READ);
    // The 9s differ from both expected values, so a query that stored nothing would be noticed.
    int16_t order = 9, real = 9;
    EXPECT_EQ(qelGetDataFormat(s.handle(), &order, &real), 0);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(real, 0);
    qelSetDataFormat(s.handle(), 1, 1);
    qelGetDataFormat(s.handle(), &order, &real);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(real, 1);
    EXPECT_EQ(qelSetDataFormat(0, 1, 1), -1);
    EXPECT_EQ(qelGetDataFormat(0, &order, &real), -1);
}

TEST(TypedValues, NativeToLittleAndBigEndianBytes) {
    uint8_t d[6];
    std::memset(d, 0xCC, sizeof d);
    // A count below 4 keeps the low bytes: 3 drops 0x12 in either order. The 0xCC behind them
    // shows that nothing is stored past the count.
    qelNativeToLE(d, 0x12345678, 3);
    EXPECT_EQ(Bytes(d, d + 4), (Bytes{0x78, 0x56, 0x34, 0xCC}));
    qelNativeToBE(d, 0x12345678, 3);
    EXPECT_EQ(Bytes(d, d + 4), (Bytes{0x34, 0x56, 0x78, 0xCC}));
    // A count above 4 pads with zeros on the high side, which is in front for big-endian and
    // behind for little-endian.
    qelNativeToBE(d, 0x12345678, 6);
    EXPECT_EQ(Bytes(d, d + 6), (Bytes{0, 0, 0x12, 0x34, 0x56, 0x78}));
    qelNativeToLE(d, 0x12345678, 6);
    EXPECT_EQ(Bytes(d, d + 6), (Bytes{0x78, 0x56, 0x34, 0x12, 0, 0}));
    qelNativeToLE(d, 0xFFFFFFFF, 0);
    qelNativeToBE(d, 0xFFFFFFFF, -2);
    EXPECT_EQ(d[0], 0x78) << "a count of 0 or less stores nothing";
}

} // namespace
} // namespace kv::test
