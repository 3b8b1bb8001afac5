// Components by their masks, and DirectColor through its colour map.
#include "filter/colormap.h"
#include "filter/row_unpack.h"
#include "filter/true_color.h"
#include "xwd/xwd_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::test {
namespace {

using namespace xwd;

// Takes one stored row through the whole conversion: layout from the header, stored bytes to pixel
// values, values to RGB by the masks or the colour map. It returns three bytes per pixel. The
// defaults mean no colour map; otherwise entries holds count RGB triples.
std::vector<uint8_t> Convert(const XWDHEADER &h, const std::vector<uint8_t> &stored,
                             const uint8_t *entries = nullptr, uint32_t count = 0) {
    const StoredRows rows = describeStoredRows(h);
    std::vector<uint32_t> values(rows.width);
    readPixelValues(stored.data(), static_cast<uint32_t>(stored.size()), rows, values.data());
    TrueColorMap map;
    EXPECT_TRUE(initTrueColorMap(&map, h, entries, count));
    std::vector<uint8_t> rgb(3 * rows.width);
    convertPixels(map, values.data(), rows.width, rgb.data());
    // The map is released only after convertPixels has used it. The result lives in rgb and does
    // not depend on it.
    freeTrueColorMap(&map);
    return rgb;
}

TEST(TrueColor, MasksNameTheComponents) {
    // A 2 x 1 raster of 4-byte pixels, most significant byte first.
    XWDHEADER h = TrueColorHeader(2, 1);
    const std::vector<uint8_t> stored = {0x00, 0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66};
    h.red_mask = 0xFF;
    h.green_mask = 0xFF00;
    h.blue_mask = 0xFF0000;
    // The first pixel's value is 0x112233. A red mask of 0xFF picks its lowest byte, 0x33, and
    // blue takes 0x11, so the components come out in reverse of the stored bytes.
    EXPECT_EQ(Convert(h, stored), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x66, 0x55, 0x44}));
    // The masks every real TrueColor visual has: red is the high byte.
    h.red_mask = 0xFF0000;
    h.blue_mask = 0xFF;
    EXPECT_EQ(Convert(h, stored), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    // x86 servers store the same pixels least significant byte first.
    h.byte_order = kLSBFirst;
    // Reversing both the stored bytes and the declared order gives the same pixel values, so the
    // colours must not change.
    EXPECT_EQ(Convert(h, {0x33, 0x22, 0x11, 0x00, 0x66, 0x55, 0x44, 0x00}),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
}

// A mask that spans eight bit positions with a hole in it still clears the
// bits of the hole: only masks of exactly 0xFF at their shift are whole bytes.
TEST(TrueColor, EightBitWideMasksWithAHoleClearTheHole) {
    XWDHEADER h = TrueColorHeader(2, 1);
    const std::vector<uint8_t> stored = {0x00, 0x12, 0x34, 0x56, 0x00, 0xFF, 0xFF, 0xFF};
    h.red_mask = 0xFD;
    h.green_mask = 0xFF00;
    h.blue_mask = 0xBF0000;
    EXPECT_EQ(Convert(h, stored), (std::vector<uint8_t>{0x54, 0x34, 0x12, 0xFD, 0xFF, 0xBF}));
}

struct MaskCase {
    const char *what;
    uint32_t depth, bpp, red, green, blue;
    uint32_t pixel;
    uint8_t r, g, b;
};

TEST(TrueColor, NarrowAndWideComponentsScaleToEightBits) {
    // A component v of maximum m becomes v * 255 / m, rounded to nearest: 16 of 31 is 131.6 and
    // gives 132, 32 of 63 is 129.5 and gives 130, 2 of 3 gives 170, and 512 of 1023 gives 128.
    // Cutting off the fraction would fail the mid-range cases.
    const MaskCase cases[] = {
        {"5-6-5 white", 16, 16, 0xF800, 0x07E0, 0x001F, 0xFFFF, 255, 255, 255},
        {"5-6-5 mid", 16, 16, 0xF800, 0x07E0, 0x001F, (16u << 11) | (32u << 5) | 8, 132, 130, 66},
        {"5-6-5 BGR", 16, 16, 0x001F, 0x07E0, 0xF800, 0x001F, 255, 0, 0},
        {"5-5-5", 15, 16, 0x7C00, 0x03E0, 0x001F, (31u << 10) | 1, 255, 0, 8},
        {"3-3-2", 8, 8, 0x07, 0x38, 0xC0, 0x07 | 0x80, 255, 0, 170},
        {"10-10-10", 30, 32, 0x3FF00000, 0xFFC00, 0x3FF, (1023u << 20) | (512u << 10), 255, 128, 0},
        {"8-8-8 with the top byte ignored", 32, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF102030, 0x10, 0x20,
         0x30},
    };
    for (const MaskCase &c : cases) {
        XWDHEADER h = TrueColorHeader(1, 1);
        h.pixmap_depth = c.depth;
        h.bits_per_pixel = c.bpp;
        h.bytes_per_line = c.bpp / 8;
        h.red_mask = c.red;
        h.green_mask = c.green;
        h.blue_mask = c.blue;
        std::vector<uint8_t> stored;
        // Writes the pixel's high byte first, matching the fixture header's byte order. The
        // decrement inside the condition lets the unsigned index reach 0 without wrapping into
        // another pass.
        for (uint32_t i = c.bpp / 8; i-- > 0;)
            stored.push_back(static_cast<uint8_t>(c.pixel >> (8 * i)));
        EXPECT_EQ(Convert(h, stored), (std::vector<uint8_t>{c.r, c.g, c.b})) << c.what;
    }
}

TEST(TrueColor, DirectColorLooksEachComponentUpInFileOrder) {
    // 5-6-5 DirectColor: component value v takes entry v's component.
    XWDHEADER h = TrueColorHeader(2, 1);
    h.visual_class = kDirectColor;
    h.pixmap_depth = 16;
    h.bits_per_pixel = 16;
    h.bytes_per_line = 4;
    h.red_mask = 0xF800;
    h.green_mask = 0x07E0;
    h.blue_mask = 0x001F;
    // Forty entries are fewer than the 64 values a 6-bit green can take, which leaves room for an
    // index past the end.
    std::vector<uint8_t> entries(3 * 40, 0);
    entries[3 * 1 + 0] = 0xA1;  // entry 1 red
    entries[3 * 2 + 1] = 0xB2;  // entry 2 green
    entries[3 * 3 + 2] = 0xC3;  // entry 3 blue
    entries[3 * 39 + 1] = 0xD4; // entry 39 green
    const uint32_t first = (1u << 11) | (2u << 5) | 3;
    // An index beyond the map must give 0. Entry 39 has green 0xD4, so clamping to the last entry
    // would show up. Red and blue are 0 here and read the black entry 0.
    const uint32_t second = (63u << 5); // green 63 is beyond the 40 entries
    const std::vector<uint8_t> stored = {
        static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first),
        static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second)};
    EXPECT_EQ(Convert(h, stored, entries.data(), 40),
              (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0, 0, 0}));
}

TEST(ColorEntry, FlagsChooseTheComponents) {
    // red 0xFFFF, green 0x8000, blue 0x0100; flags, pad -> r, g, b.
    const uint8_t cases[][5] = {
        {7, 0, 0xFF, 0x80, 0x01}, {4, 0, 0xFF, 0, 0},       {1, 0, 0, 0, 0x01},
        {0, 7, 0xFF, 0x80, 0x01}, {0, 0, 0xFF, 0x80, 0x01}, // the server's own dumps
        {2, 4, 0xFF, 0x80, 0},
    };
    for (const auto &c : cases) {
        // The entry begins at red, without the pixel number that precedes it in a file. Each
        // 16-bit component is reduced to its high byte, so 0x8000 becomes 0x80. The flags may sit
        // in either of the last two bytes or be split between them, and when both are 0 all
        // components are kept.
        const uint8_t entry[8] = {0xFF, 0xFF, 0x80, 0x00, 0x01, 0x00, c[0], c[1]};
        uint8_t rgb[3];
        colorEntryRgb(entry, rgb);
        EXPECT_EQ(rgb[0], c[2]) << "flags " << int{c[0]} << " pad " << int{c[1]};
        EXPECT_EQ(rgb[1], c[3]) << "flags " << int{c[0]} << " pad " << int{c[1]};
        EXPECT_EQ(rgb[2], c[4]) << "flags " << int{c[0]} << " pad " << int{c[1]};
    }
}

TEST(ColorEntry, GreyRampRunsFromBlackToWhite) {
    uint8_t two[6], sixteen[48];
    fillGrayRamp(two, 2);
    fillGrayRamp(sixteen, 16);
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[3], 255);
    EXPECT_EQ(sixteen[3 * 1], 17);
    EXPECT_EQ(sixteen[3 * 15 + 2], 255);
}

} // namespace
} // namespace kv::test
