// Round trips: random typed arrays and random records written in both byte
// orders and read back equal, on every kind of stream.
#include "stream_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace kv::test {
namespace {

// A random descriptor of plain elements, sometimes with a nested structure
// or an untransferred run; F only where reals are IEEE (fixed point does not
// keep every bit pattern).
std::string randomDescriptor(std::mt19937 &rng, bool withReals) {
    // The order matters: without reals only the first four letters are drawn, which keeps F out.
    const char letters[] = {'C', 'S', 'L', 'D', 'F', 'c', 's', 'l'};
    std::string d;
    const int elements = 1 + int(rng() % 8);
    bool skipping = false, nested = false;
    for (int i = 0; i < elements; ++i) {
        // Two of the twelve values open a group, and only while none of that kind is open, so
        // neither kind nests in itself.
        const unsigned pick = rng() % 12;
        if (pick == 10 && !skipping) {
            d += '[';
            skipping = true;
        } else if (pick == 11 && !nested) {
            d += '{';
            nested = true;
        }
        char letter = letters[rng() % (withReals ? 8 : 4)];
        if (!withReals && letter == 'F')
            letter = 'L';
        // One element in three has no count at all, which exercises the implied count as well as
        // counts from 1 to 20.
        if (rng() % 3)
            d += std::to_string(1 + rng() % 20);
        d += letter;
        if (skipping && rng() % 2) {
            d += ']';
            skipping = false;
        }
        if (nested && rng() % 2) {
            d += '}';
            nested = false;
        }
    }
    // A run still open after the last element is closed here, because an unclosed bracket would
    // change what the descriptor means.
    if (skipping)
        d += ']';
    return d;
}

class RoundTrip : public ::testing::TestWithParam<Kind> {};

TEST_P(RoundTrip, TypedArraysComeBackEqual) {
    // A fixed seed per kind makes a failing trial repeatable, while each kind of stream still gets
    // its own data.
    std::mt19937 rng(20240611u + unsigned(GetParam()));
    for (int trial = 0; trial < 40; ++trial) {
        const int16_t order = int16_t(rng() % 3);
        const int16_t real = int16_t(rng() % 2);
        SCOPED_TRACE("trial " + std::to_string(trial) + " order " + std::to_string(order) +
                     " real " + std::to_string(real));
        // Can be 0, so empty transfers are covered too, and goes up to 4999 elements.
        const int32_t n = int32_t(rng() % 5000);
        std::vector<uint8_t> chars(n);
        std::vector<uint16_t> shorts(n);
        std::vector<uint32_t> longs(n);
        std::vector<float> floats(n);
        std::vector<double> doubles(n);
        // In fixed point a float is drawn as a whole number from -2^29 up to 2^29, divided by
        // 65536. That keeps it between -8192 and 8192, inside the range, and a multiple of 1/65536
        // even after rounding to float.
        for (int32_t i = 0; i < n; ++i) {
            chars[i] = uint8_t(rng());
            shorts[i] = uint16_t(rng());
            longs[i] = uint32_t(rng());
            // Fixed point holds multiples of 1/65536 between -32768 and 32768.
            floats[i] = real == 1 ? float(int32_t(rng() % 0x40000000u) - 0x20000000) / 65536.0f
                                  : float(rng()) / 977.0f - 1e6f;
            // Any 64-bit pattern may come up, NaNs included, as doubles have to survive bit for
            // bit.
            const uint64_t bits = uint64_t(rng()) << 32 | rng();
            std::memcpy(&doubles[i], &bits, 8);
        }
        TestStream s(GetParam(), {}, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
        const uintptr_t h = s.handle();
        qelSetDataFormat(h, order, real);
        ASSERT_EQ(qelWriteChar(h, chars.data(), n), n);
        ASSERT_EQ(qelWriteShort(h, shorts.data(), n), n);
        ASSERT_EQ(qelWriteLong(h, longs.data(), n), n);
        ASSERT_EQ(qelWriteFloat(h, floats.data(), n), n);
        ASSERT_EQ(qelWriteDouble(h, doubles.data(), n), n);
        // One element of each type takes 1 + 2 + 4 + 4 + 8 = 19 bytes, so the position proves that
        // nothing is padded between the arrays.
        ASSERT_EQ(qelSeek(h, 0, QEL_SEEK_CUR), 19 * n);
        // The same handle now turns from writing to reading, so the arrays must be read in the
        // order they were written.
        ASSERT_EQ(qelSeek(h, 0, QEL_SEEK_SET), 0);
        std::vector<uint8_t> chars2(n);
        std::vector<uint16_t> shorts2(n);
        std::vector<uint32_t> longs2(n);
        std::vector<float> floats2(n);
        std::vector<double> doubles2(n);
        ASSERT_EQ(qelReadChar(h, chars2.data(), n), n);
        ASSERT_EQ(qelReadShort(h, shorts2.data(), n), n);
        ASSERT_EQ(qelReadLong(h, longs2.data(), n), n);
        ASSERT_EQ(qelReadFloat(h, floats2.data(), n), n);
        ASSERT_EQ(qelReadDouble(h, doubles2.data(), n), n);
        EXPECT_EQ(chars2, chars);
        EXPECT_EQ(shorts2, shorts);
        EXPECT_EQ(longs2, longs);
        // Compared as bytes because a NaN is not equal to itself, and because 0.0 and -0.0 would
        // pass as equal.
        EXPECT_EQ(std::memcmp(floats2.data(), floats.data(), 4 * size_t(n)), 0);
        EXPECT_EQ(std::memcmp(doubles2.data(), doubles.data(), 8 * size_t(n)), 0);
        // Equal values alone would not show that the bytes were swapped, as a swap missing in both
        // directions cancels out. The n characters come first, so index n holds the first byte of
        // the first short.
        if (n > 0 && order == 1) {
            const Bytes image = s.closeAndContents();
            EXPECT_EQ(image[size_t(n)], shorts[0] >> 8) << "big-endian: high byte first";
        }
    }
}

TEST_P(RoundTrip, RecordsComeBackEqual) {
    std::mt19937 rng(777u + unsigned(GetParam()));
    for (int trial = 0; trial < 60; ++trial) {
        const int16_t order = int16_t(rng() % 2);
        const int16_t real = int16_t(rng() % 2);
        // Reals appear only in IEEE trials, since random stream bytes need not survive a trip
        // through fixed point.
        const std::string descriptor = randomDescriptor(rng, real == 0);
        const uint32_t records = 1 + rng() % 40;
        SCOPED_TRACE(descriptor + " x" + std::to_string(records) + " order " +
                     std::to_string(order));
        // Random stream bytes are read into records, written out again and
        // must come out byte for byte; a second read gives the same memory.
        Bytes streamBytes(records * 20 * 8 * 8);
        // A record has at most 8 elements of 20 items of 8 bytes, or 1280 bytes, so the stream
        // cannot run short. The memory below has twice that per record to leave room for padding.
        for (auto &b : streamBytes)
            b = uint8_t(rng());
        TestStream in(GetParam(), streamBytes, QEL_MODE_READ);
        qelSetDataFormat(in.handle(), order, real);
        // Starts as zeros, like the buffer of the second read. Skipped runs and some padding are
        // never written, so differing start values would break the comparison.
        Bytes memory(records * 20 * 8 * 16, 0);
        ASSERT_EQ(qelReadStruct(in.handle(), descriptor.c_str(), memory.data(), records),
                  int32_t(records));
        // The stream is larger than the records need, so only this many bytes can be expected in
        // the output.
        const int32_t used = qelSeek(in.handle(), 0, QEL_SEEK_CUR);

        TestStream out(GetParam(), {}, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
        qelSetDataFormat(out.handle(), order, real);
        ASSERT_EQ(qelWriteStruct(out.handle(), descriptor.c_str(), memory.data(), records),
                  int32_t(records));
        ASSERT_EQ(qelSeek(out.handle(), 0, QEL_SEEK_SET), 0);
        Bytes again(memory.size(), 0);
        ASSERT_EQ(qelReadStruct(out.handle(), descriptor.c_str(), again.data(), records),
                  int32_t(records));
        EXPECT_EQ(again, memory);
        // Taken last, because it closes the stream that the second read still needed.
        const Bytes written = out.closeAndContents();
        EXPECT_EQ(written, Bytes(streamBytes.begin(), streamBytes.begin() + used));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RoundTrip, ::testing::ValuesIn(kAllKinds),
                         [](const auto &info) { return kindName(info.param); });

} // namespace
} // namespace kv::test
