// Stored rows in every X11 layout come out as the same driver rows.
#include "filter/row_unpack.h"
#include "xwd/xwd_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::test {
namespace {

using namespace xwd;

// Builds the layout description of a one-row, 1-bit picture. The base header is most significant
// first with 8-bit units, so each field a bit layout depends on is overwritten here before
// describeStoredRows reads it.
StoredRows BitRows(uint32_t width, uint32_t unit, uint32_t byteOrder, uint32_t bitOrder,
                   uint32_t xoffset = 0) {
    XWDHEADER h = PseudoColorHeader(width, 1);
    h.pixmap_depth = 1;
    h.bits_per_pixel = 1;
    h.bitmap_unit = unit;
    h.byte_order = byteOrder;
    h.bitmap_bit_order = bitOrder;
    h.xoffset = xoffset;
    // This stays 4 even for cases that store only two bytes. The unpack calls get the length of
    // the stored vector as their own argument, so that length tells them where the data ends.
    h.bytes_per_line = 4;
    return describeStoredRows(h);
}

struct BitRowCase {
    const char *what;
    uint32_t unit, byteOrder, bitOrder;
    std::vector<uint8_t> stored;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const BitRowCase &c, std::ostream *os) {
    *os << c.what;
}

class BitRowLayouts : public ::testing::TestWithParam<BitRowCase> {};

// Pixels 0, 3 and 9 of a 12-pixel row are set: 90 40 most significant first.
TEST_P(BitRowLayouts, UnpackMostSignificantFirst) {
    const BitRowCase &c = GetParam();
    // Worked case, 32-bit unit with MSB bits and LSB bytes: pixels 0 and 3 are bits 31 and 28 of
    // the unit, so they share its top byte, which is stored last as 0x90. Pixel 9 is bit 22, 0x40
    // in the byte before it.
    const StoredRows rows = BitRows(12, c.unit, c.byteOrder, c.bitOrder);
    // Twelve pixels fill one and a half bytes. The third byte is a guard that must keep 0xEE, and
    // the low half of the second must come out as zero padding, not as leftover 0xEE.
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    unpackBitRow(c.stored.data(), static_cast<uint32_t>(c.stored.size()), rows, out);
    EXPECT_EQ(out[0], 0x90);
    EXPECT_EQ(out[1], 0x40);
    EXPECT_EQ(out[2], 0xEE) << "wrote past the row";

    uint32_t values[12];
    // The same stored bytes go through the per-pixel reader, which has to find the same three
    // pixels as the packed result above.
    readPixelValues(c.stored.data(), static_cast<uint32_t>(c.stored.size()), rows, values);
    for (uint32_t x = 0; x < 12; ++x)
        EXPECT_EQ(values[x], x == 0 || x == 3 || x == 9 ? 1u : 0u) << "pixel " << x;
}

// clang-format off
const BitRowCase kBitRowCases[] = {
    {"MSB bits, MSB bytes, unit 32", 32, kMSBFirst, kMSBFirst, {0x90, 0x40, 0, 0}},
    {"LSB bits, LSB bytes, unit 32 (x86 servers)", 32, kLSBFirst, kLSBFirst, {0x09, 0x02, 0, 0}},
    {"LSB bits, LSB bytes, unit 8", 8, kLSBFirst, kLSBFirst, {0x09, 0x02}},
    {"MSB bits, LSB bytes, unit 32", 32, kLSBFirst, kMSBFirst, {0, 0, 0x40, 0x90}},
    {"MSB bits, LSB bytes, unit 16", 16, kLSBFirst, kMSBFirst, {0x40, 0x90, 0, 0}},
    {"MSB bits, LSB bytes, unit 8", 8, kLSBFirst, kMSBFirst, {0x90, 0x40}},
    {"LSB bits, MSB bytes, unit 32", 32, kMSBFirst, kLSBFirst, {0, 0, 0x02, 0x09}},
    {"LSB bits, MSB bytes, unit 16", 16, kMSBFirst, kLSBFirst, {0x02, 0x09}},
    {"a last unit cut short (bytes_per_line 2, unit 32)", 32, kMSBFirst, kMSBFirst, {0x90, 0x40}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Xwd, BitRowLayouts, ::testing::ValuesIn(kBitRowCases));

TEST(RowUnpack, XOffsetPixelsAreSkipped) {
    // Pixels 0, 3, 9 stored at bits 3, 6, 12.
    const StoredRows rows = BitRows(12, 8, kMSBFirst, kMSBFirst, 3);
    // Bits count from the most significant end: bits 3 and 6 give 0x10 | 0x02 = 0x12, and bit 12
    // is the fifth bit of the second byte, 0x08. The output still starts at pixel 0, so it equals
    // the row without an offset.
    const uint8_t stored[] = {0x12, 0x08, 0x00};
    uint8_t out[2];
    unpackBitRow(stored, sizeof stored, rows, out);
    EXPECT_EQ(out[0], 0x90);
    EXPECT_EQ(out[1], 0x40);
}

TEST(RowUnpack, NibblesFollowTheByteOrder) {
    XWDHEADER h = PseudoColorHeader(3, 1);
    h.pixmap_depth = 4;
    h.bits_per_pixel = 4;
    h.bytes_per_line = 2;
    // Both arrays hold pixels 1, 2, 3 and a zero padding nibble. Most significant first puts the
    // earlier pixel in the high nibble, the other order in the low one.
    const uint8_t msb[] = {0x12, 0x30};
    const uint8_t lsb[] = {0x21, 0x03};
    for (uint32_t order : {kMSBFirst, kLSBFirst}) {
        h.byte_order = order;
        const StoredRows rows = describeStoredRows(h);
        // Only rows already stored high nibble first match the driver's form, so only they may
        // skip unpacking. The unpack call below must give the same bytes either way.
        EXPECT_EQ(indexedRowPassesThrough(rows), order == kMSBFirst);
        uint8_t out[2] = {};
        unpackIndexedRow(order == kMSBFirst ? msb : lsb, 2, rows, out);
        EXPECT_EQ(out[0], 0x12) << "byte order " << order;
        EXPECT_EQ(out[1], 0x30) << "byte order " << order;
    }
}

struct PixelCase {
    uint32_t bpp, byteOrder;
    std::vector<uint8_t> stored;
    uint32_t first, second;
};

TEST(RowUnpack, WholeBytePixelsFollowTheByteOrder) {
    const PixelCase cases[] = {
        {8, kLSBFirst, {0x12, 0xAB}, 0x12, 0xAB},
        {16, kMSBFirst, {0x12, 0x34, 0xAB, 0xCD}, 0x1234, 0xABCD},
        {16, kLSBFirst, {0x34, 0x12, 0xCD, 0xAB}, 0x1234, 0xABCD},
        {24, kMSBFirst, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0x112233, 0x445566},
        {24, kLSBFirst, {0x33, 0x22, 0x11, 0x66, 0x55, 0x44}, 0x112233, 0x445566},
        {32, kMSBFirst, {0, 0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66}, 0x112233, 0xFF445566},
        {32, kLSBFirst, {0x33, 0x22, 0x11, 0, 0x66, 0x55, 0x44, 0xFF}, 0x112233, 0xFF445566},
    };
    for (const PixelCase &c : cases) {
        XWDHEADER h = TrueColorHeader(2, 1);
        h.bits_per_pixel = c.bpp;
        // A 32-bit pixel carries 24 significant bits here. The last two cases expect 0xFF445566,
        // so readPixelValues hands on the unused top byte and leaves it to the masks to drop it.
        h.pixmap_depth = c.bpp == 32 ? 24 : c.bpp;
        h.byte_order = c.byteOrder;
        // The row is exactly the two stored pixels, without padding.
        h.bytes_per_line = static_cast<uint32_t>(c.stored.size());
        uint32_t values[2];
        readPixelValues(c.stored.data(), h.bytes_per_line, describeStoredRows(h), values);
        EXPECT_EQ(values[0], c.first) << c.bpp << " bits, order " << c.byteOrder;
        EXPECT_EQ(values[1], c.second) << c.bpp << " bits, order " << c.byteOrder;
    }
}

TEST(RowUnpack, EightPlanesMergeIntoBytesFirstPlaneMostSignificant) {
    // Pixel 5 of 16 is set in planes 0 and 7 only.
    std::vector<uint8_t> row(16 + 4, 0);
    // Pixel 5 counted from the most significant bit is 0x80 >> 5 = 0x04.
    const uint8_t plane[2] = {0x04, 0x00};
    const uint8_t empty[2] = {0, 0};
    // Each call adds one plane to what earlier calls left, which is why the row starts zeroed.
    // Plane 0 of 8 contributes 0x80 and plane 7 contributes 0x01, together 0x81.
    for (uint32_t p = 0; p < 8; ++p)
        mergePlaneIntoRow(p == 0 || p == 7 ? plane : empty, 16, p, 8, 8, row.data());
    // The loop runs four bytes past the 16 pixels to check that nothing was written there.
    for (uint32_t x = 0; x < 20; ++x)
        EXPECT_EQ(row[x], x == 5 ? 0x81 : 0) << "byte " << x;
}

TEST(RowUnpack, FewerPlanesMergeWithinTheirRow) {
    // Two planes of a 3-pixel row into 4-bit pixels: values 2, 1, 3.
    uint8_t row[3] = {0, 0, 0xEE};
    const uint8_t high[1] = {0xA0}; // pixels 0 and 2
    const uint8_t low[1] = {0x60};  // pixels 1 and 2
    mergePlaneIntoRow(high, 3, 0, 2, 4, row);
    mergePlaneIntoRow(low, 3, 1, 2, 4, row);
    // Values 2 and 1 pack high nibble first into 0x21. Value 3 takes the high nibble of the next
    // byte, and the third byte is an untouched guard.
    EXPECT_EQ(row[0], 0x21);
    EXPECT_EQ(row[1], 0x30);
    EXPECT_EQ(row[2], 0xEE);

    // 24 planes into pixel values: plane 0 is bit 23.
    uint32_t values[2] = {0, 0};
    const uint8_t first[1] = {0x80};
    const uint8_t second[1] = {0x40};
    // Plane p of 24 lands on bit 23 - p: plane 0 sets 0x800000 in pixel 0, and plane 23 sets bit 0
    // in pixel 1.
    mergePlaneIntoValues(first, 2, 0, 24, values);
    mergePlaneIntoValues(second, 2, 23, 24, values);
    EXPECT_EQ(values[0], 0x800000u);
    EXPECT_EQ(values[1], 1u);
}

} // namespace
} // namespace kv::test
