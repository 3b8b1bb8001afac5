// Imports through the real vordel.flt into its trace: the corners of every
// band, and the rows themselves (a CRC per band), which must not depend on
// how the file laid its pixels out.
#include "xwd/real_import.h"
#include "xwd/xwd_encoder.h"
#include "xwd/xwd_fixture.h"

#include <kuvet/status.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <sstream>

namespace kv::test {
namespace {

using xwd::XWDHEADER;

// The name must be followed by a space or be the whole line, so a longer call name that merely
// starts with it is not picked up. Lines keep their order in the trace, which the band comparisons
// rely on.
std::vector<std::string> TraceLines(const std::string &trace, const std::string &name) {
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + " ", 0) == 0 || line == name)
            lines.push_back(line);
    return lines;
}

// The status check does not stop the test, and the trace is returned even for an import that is
// expected to fail, so a caller can look at what reached the driver before the failure.
std::string Trace(const std::vector<uint8_t> &file, bool extended = false, int32_t expected = 0) {
    std::string trace;
    EXPECT_EQ(RealImportBytes(file, "trace", &trace, extended), expected);
    return trace;
}

// Tests on this fixture need the real filter. When it cannot be used, RealFilterError returns a
// text and SetUp skips the test with that text as the reason instead of failing it.
class Traced : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!RealFilterError().empty())
            GTEST_SKIP() << RealFilterError();
    }
};

// Builds the expected line for a band whose top edge is y. The y axis points up, so the band
// reaches down to y - rows: Band(480, 640, 50, -8) gives P=0,480 Q=640,430 R=640,480.
std::string Band(int y, int width, int rows, int precision) {
    std::ostringstream s;
    s << "DrvRasterRows P=0," << y << " Q=" << width << "," << y - rows << " R=" << width << ","
      << y << " counts=" << width << "," << rows << " precision=" << precision << " one=1";
    return s.str();
}

// The band lines without their CRC.
std::vector<std::string> Corners(const std::string &trace) {
    std::vector<std::string> out;
    // A line without " crc=" is kept whole, because find then returns npos and substr takes
    // everything.
    for (std::string line : TraceLines(trace, "DrvRasterRows"))
        out.push_back(line.substr(0, line.find(" crc=")));
    return out;
}

TEST_F(Traced, EveryBandContinuesBelowThePreviousOne) {
    XWDHEADER h = PseudoColorHeader(640, 480);
    std::string trace = Trace(XwdFile(h, std::vector<uint8_t>(640 * 480, 1)));
    EXPECT_EQ(TraceLines(trace, "DrvBeginRaster").at(0),
              "DrvBeginRaster P=0,480 Q=640,0 R=640,480 counts=640,480 precision=-8 direct=0 "
              "one=1 mode=3 zero=0");
    std::vector<std::string> expected;
    // 480 rows make nine bands of 50 and a last one of 30: y steps 480, 430, down to 30, where
    // min(50, y) yields the shorter count.
    for (int y = 480; y > 0; y -= 50)
        expected.push_back(Band(y, 640, std::min(50, y), -8));
    EXPECT_EQ(Corners(trace), expected);

    // A picture of exactly 50 rows must give one band, with no empty band after it.
    h = PseudoColorHeader(100, 50);
    trace = Trace(XwdFile(h, std::vector<uint8_t>(100 * 50, 1)));
    EXPECT_EQ(Corners(trace), std::vector<std::string>{Band(50, 100, 50, -8)});

    // True colour: 13 bands of 8 rows, the last of 4.
    h = TrueColorHeader(1000, 100);
    // 4000 is the row length in bytes, 1000 pixels of 4 bytes each.
    trace = Trace(XwdFile(h, std::vector<uint8_t>(4000 * 100, 7)));
    expected.clear();
    // Band 12 starts at y = 100 - 96 = 4 and takes the 4 rows that are left.
    for (int b = 0; b < 13; ++b)
        expected.push_back(Band(100 - 8 * b, 1000, b < 12 ? 8 : 4, -24));
    EXPECT_EQ(Corners(trace), expected);
    EXPECT_EQ(TraceLines(trace, "DrvEndRaster").size(), 1u);
}

struct Layout {
    const char *what;
    XWDHEADER header;
};

// The band lines (corners, counts, precision, CRC) of one picture in every
// layout must be the same.
void ExpectSameRows(const std::vector<Layout> &layouts, const std::vector<uint32_t> &values,
                    const std::vector<uint8_t> &colourMap, bool extended = false) {
    // Holds the rows of the first layout, against which the later ones are compared. The first
    // layout is therefore compared with itself, and the check for empty rows below keeps that from
    // passing on nothing.
    std::string first;
    for (const Layout &l : layouts) {
        // In the file the colour entries come before the raster, so the raster is appended to a
        // copy of the map.
        std::vector<uint8_t> tail = colourMap;
        const std::vector<uint8_t> raster = EncodeRaster(l.header, values);
        tail.insert(tail.end(), raster.begin(), raster.end());
        const std::string trace = Trace(XwdFile(l.header, tail), extended);
        std::string rows;
        for (const std::string &line : TraceLines(trace, "DrvRasterRows")) {
            // The corners and counts are equal for equal picture sizes. Only the CRC shows a
            // difference in pixel data, so a line without one would make the comparison
            // meaningless.
            EXPECT_NE(line.find(" crc="), std::string::npos) << l.what << ": " << line;
            rows += line + "\n";
        }
        EXPECT_FALSE(rows.empty()) << l.what;
        if (first.empty())
            first = rows;
        EXPECT_EQ(rows, first) << l.what << " draws other rows than " << layouts[0].what;
    }
}

// Generates a repeatable picture: the seed is fixed, and the unsigned arithmetic wraps by
// definition. The low seven bits of the generator are shifted away because they repeat with short
// periods. The mask must fit the narrowest layout compared, or that layout would lose bits the
// others keep.
std::vector<uint32_t> Pattern(uint32_t width, uint32_t height, uint32_t mask) {
    std::vector<uint32_t> values(size_t{width} * height);
    uint32_t seed = 12345;
    for (uint32_t &v : values) {
        seed = seed * 1103515245u + 12345u;
        v = (seed >> 7) & mask;
    }
    return values;
}

// Describes bit rows as a ZPixmap of depth 1. Callers that want planes change the format and raise
// the depth afterwards, leaving bits_per_pixel at 1.
XWDHEADER Bits(uint32_t width, uint32_t height, uint32_t unit, uint32_t byteOrder,
               uint32_t bitOrder) {
    XWDHEADER h = PseudoColorHeader(width, height);
    h.pixmap_depth = h.bits_per_pixel = 1;
    h.bitmap_unit = h.bitmap_pad = unit;
    h.byte_order = byteOrder;
    h.bitmap_bit_order = bitOrder;
    // Rounds a row up to whole units: 45 pixels take 6 bytes with 8-bit units, but 2 units or 8
    // bytes with 32-bit ones.
    h.bytes_per_line = (width + unit - 1) / unit * unit / 8;
    return h;
}

TEST_F(Traced, BitRowsOfEveryLayoutDrawTheSameRows) {
    using namespace xwd;
    // A width of 45 is no multiple of 8, 16 or 32, so the last unit is partly padding in each
    // layout, and rows of 6 and 8 stored bytes must still give equal driver rows.
    ExpectSameRows({{"MSB, MSB, unit 8", Bits(45, 3, 8, kMSBFirst, kMSBFirst)},
                    {"LSB, LSB, unit 32", Bits(45, 3, 32, kLSBFirst, kLSBFirst)},
                    {"MSB bytes, LSB bits, unit 16", Bits(45, 3, 16, kMSBFirst, kLSBFirst)},
                    {"LSB bytes, MSB bits, unit 32", Bits(45, 3, 32, kLSBFirst, kMSBFirst)}},
                   Pattern(45, 3, 1), {});
}

TEST_F(Traced, PlanesDrawTheRowsTheirChunkyDumpDraws) {
    using namespace xwd;
    XWDHEADER chunky = PseudoColorHeader(37, 5);
    chunky.byte_order = kLSBFirst;
    XWDHEADER xy = Bits(37, 5, 32, kLSBFirst, kLSBFirst);
    // With one bit per pixel and a depth above 1, leaving ZPixmap is what makes EncodeRaster write
    // one bit raster per plane.
    xy.pixmap_format = kXYPixmap;
    xy.pixmap_depth = 8;
    ExpectSameRows({{"8-bit chunky", chunky}, {"8 planes, LSB first", xy}}, Pattern(37, 5, 255),
                   {});

    // 4-bit pixels: nibbles in either byte order, and two planes.
    XWDHEADER nibbles = PseudoColorHeader(9, 2);
    nibbles.pixmap_depth = nibbles.bits_per_pixel = 4;
    // Nine nibbles are 36 bits, so a row needs 5 bytes and ends in a padding nibble. The odd width
    // checks that this nibble comes out the same in both orders.
    nibbles.bytes_per_line = 5;
    XWDHEADER swapped = nibbles;
    swapped.byte_order = kLSBFirst;
    XWDHEADER four = Bits(9, 2, 8, kMSBFirst, kMSBFirst);
    four.pixmap_format = kXYPixmap;
    four.pixmap_depth = 4;
    ExpectSameRows({{"nibbles MSB", nibbles}, {"nibbles LSB", swapped}, {"4 planes", four}},
                   Pattern(9, 2, 15), {});
}

TEST_F(Traced, TrueColourPixelsOfEveryLayoutDrawTheSameRows) {
    using namespace xwd;
    XWDHEADER z32 = TrueColorHeader(13, 4);
    z32.byte_order = kLSBFirst;
    XWDHEADER z32msb = TrueColorHeader(13, 4);
    XWDHEADER packed = TrueColorHeader(13, 4);
    packed.bits_per_pixel = 24;
    // 13 pixels of 3 bytes are 39, padded to 40, so a reader that ignored bytes_per_line would
    // drift by one byte per row.
    packed.bytes_per_line = 40;
    XWDHEADER xy = Bits(13, 4, 32, kLSBFirst, kLSBFirst);
    xy.pixmap_format = kXYPixmap;
    // Bits starts from a PseudoColor header whose masks are zero, so the class and the masks have
    // to be set before the planes can be read as true colour.
    xy.visual_class = kTrueColor;
    xy.pixmap_depth = 24;
    xy.red_mask = 0xFF0000;
    xy.green_mask = 0xFF00;
    xy.blue_mask = 0xFF;
    ExpectSameRows({{"32-bit LSB first", z32},
                    {"32-bit MSB first", z32msb},
                    {"24-bit packed", packed},
                    {"24 planes", xy}},
                   Pattern(13, 4, 0xFFFFFF), {});

    // 5-6-5 in either byte order (extended formats: depth 16).
    XWDHEADER le = TrueColorHeader(7, 3);
    le.pixmap_depth = le.bits_per_pixel = 16;
    // Seven 2-byte pixels are 14 bytes, padded to 16.
    le.bytes_per_line = 16;
    le.red_mask = 0xF800;
    le.green_mask = 0x07E0;
    le.blue_mask = 0x001F;
    le.byte_order = kLSBFirst;
    XWDHEADER be = le;
    be.byte_order = kMSBFirst;
    ExpectSameRows({{"5-6-5 LSB first", le}, {"5-6-5 MSB first", be}}, Pattern(7, 3, 0xFFFF), {},
                   true);
}

TEST_F(Traced, RowsGoOutAtThePrecisionTheyDeclare) {
    // The text in begin is searched for within the DrvBeginRaster line, so it lists just the
    // counts, the precision and the direct flag.
    struct Case {
        const char *what;
        XWDHEADER header;
        std::string begin;
    };
    XWDHEADER depth4 = PseudoColorHeader(5, 1); // ffmpeg: depth 4 in 8-bit pixels
    depth4.pixmap_depth = 4;
    XWDHEADER twoPlanes = Bits(5, 1, 8, xwd::kMSBFirst, xwd::kMSBFirst);
    // Two planes have no 2-bit form here: they are merged into 4-bit pixels, hence the expected
    // precision of -4.
    twoPlanes.pixmap_format = xwd::kXYPixmap;
    twoPlanes.pixmap_depth = 2;
    XWDHEADER rgb = PseudoColorHeader(5, 1); // depth 24 indexed: passed through
    rgb.pixmap_depth = rgb.bits_per_pixel = 24;
    // Five pixels of 3 bytes, with no padding.
    rgb.bytes_per_line = 15;
    const Case cases[] = {
        {"depth 4 in 8-bit pixels", depth4, "counts=5,1 precision=-8 direct=0"},
        {"two planes", twoPlanes, "counts=5,1 precision=-4 direct=0"},
        {"24-bit indexed pixels", rgb, "counts=5,1 precision=-24 direct=0"},
    };
    for (const Case &c : cases) {
        // Mask 3 keeps the values within two bits, the most that the two-plane case can hold.
        const std::vector<uint8_t> raster = EncodeRaster(c.header, Pattern(5, 1, 3));
        const std::string trace = Trace(XwdFile(c.header, raster));
        const std::vector<std::string> begin = TraceLines(trace, "DrvBeginRaster");
        // This has to end the test on failure, because begin[0] is read next.
        ASSERT_EQ(begin.size(), 1u) << c.what;
        EXPECT_NE(begin[0].find(c.begin), std::string::npos) << c.what << ": " << begin[0];
    }
}

TEST_F(Traced, ACutShortRasterStillReachesTheDriverWhole) {
    // Four rows promised, two stored: the band goes out, the import fails.
    XWDHEADER h = TrueColorHeader(3, 4);
    // A row is 3 pixels of 4 bytes, so 24 bytes hold two of the four rows. The band must still
    // declare all four.
    const std::string trace = Trace(XwdFile(h, std::vector<uint8_t>(24, 9)), false, -1);
    EXPECT_EQ(Corners(trace), std::vector<std::string>{Band(4, 3, 4, -24)});
    // The failed import does not end the raster, yet the picture is still closed, exactly once.
    EXPECT_TRUE(TraceLines(trace, "DrvEndRaster").empty());
    EXPECT_EQ(TraceLines(trace, "DrvEndPicture").size(), 1u);
}

// A 2 x 1 5-6-5 TrueColor dump (LSBFirst) with 64 colour entries, pixels
// (31, 51, 0) and (0, 0, 31).  Entry i holds red 4i, green 255 - i, blue
// 2i, with the given flags.
std::vector<uint8_t> Dump565(uint32_t entries, uint8_t flags, bool zeroColours = false) {
    XWDHEADER h = TrueColorHeader(2, 1);
    h.pixmap_depth = h.bits_per_pixel = 16;
    h.bytes_per_line = 4;
    h.byte_order = xwd::kLSBFirst;
    h.red_mask = 0xF800;
    h.green_mask = 0x07E0;
    h.blue_mask = 0x001F;
    // Both counts are set from the same number, so the header agrees with the entries written
    // below, also when there are none.
    h.ncolors = h.colormap_entries = entries;
    std::vector<uint8_t> tail;
    for (uint32_t i = 0; i < entries; ++i) {
        // An 8-bit level goes into the high byte of the 16-bit component. With up to 64 entries 4i
        // reaches 252, so it stays within the byte.
        const uint16_t r = zeroColours ? 0 : uint16_t((4 * i) << 8);
        const uint16_t g = zeroColours ? 0 : uint16_t((255 - i) << 8);
        const uint16_t b = zeroColours ? 0 : uint16_t((2 * i) << 8);
        PutColorEntry(&tail, (i << 11) | (i << 5) | i, r, g, b, flags);
    }
    // Each pixel is written low byte first, as byte_order declares, and the two together fill the
    // 4 bytes of the row.
    for (uint32_t pixel : {(31u << 11) | (51u << 5), 31u}) {
        tail.push_back(uint8_t(pixel));
        tail.push_back(uint8_t(pixel >> 8));
    }
    return XwdFile(h, tail);
}

// The six bytes of the two pixels the driver wrote as PPM.
std::vector<int> Pixels(const std::vector<uint8_t> &file) {
    std::string ppm;
    EXPECT_EQ(RealImportBytes(file, "ppm", &ppm, true), 0);
    std::vector<int> out;
    // The samples are the last thing in a PPM, so two pixels of three bytes are its final six
    // bytes whatever the header's length. A shorter output gives fewer values and fails the
    // comparison instead of reading out of range.
    for (size_t i = ppm.size() >= 6 ? ppm.size() - 6 : 0; i < ppm.size(); ++i)
        out.push_back(uint8_t(ppm[i]));
    return out;
}

// xwd writes a TrueColor screen's colormap (an entry for every component
// value, red, green and blue flagged): each component is read through it,
// as the screen showed it.  Files without such a map keep the masks'
// scaling (green 51 of 63 is 206).
TEST_F(Traced, TrueColourReadsARealColourMapAndScalesWithoutOne) {
    // Through the map, pixel (31, 51, 0) reads red 4 * 31 = 124, green 255 - 51 = 204 and blue 0.
    // Pixel (0, 0, 31) reads red 0, green 255 and blue 62. Scaling gives other numbers, so the
    // result shows which path was taken.
    const std::vector<int> throughMap = {124, 204, 0, 0, 255, 62};
    const std::vector<int> scaled = {255, 206, 0, 0, 0, 255};
    EXPECT_EQ(Pixels(Dump565(64, 7)), throughMap) << "a real map";
    EXPECT_EQ(Pixels(Dump565(64, 0, true)), scaled) << "Xvfb -fbdir: colours and flags all 0";
    // The map is used for all three components or for none: 32 entries would cover red and blue,
    // yet red is expected as the scaled 255, not as 124. The entries without blue are treated the
    // same way.
    EXPECT_EQ(Pixels(Dump565(32, 7)), scaled) << "too few entries for green's 64 values";
    EXPECT_EQ(Pixels(Dump565(64, 6)), scaled) << "entries that do not set blue";
    EXPECT_EQ(Pixels(Dump565(0, 7)), scaled) << "no map";
}

// The errno of the driver's failed system call reaches the host through the
// reason (the driver's C_GetSystemError): a full disk, a missing folder.
TEST_F(Traced, TheDriversSystemErrorReachesTheReason) {
    const std::string in = WorkPath("errno.xwd");
    {
        const std::vector<uint8_t> file =
            XwdFile(PseudoColorHeader(64, 64), std::vector<uint8_t>(4096, 1));
        std::FILE *f = std::fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(file.data(), 1, file.size(), f);
        // The file must be closed before the import opens it by path, since buffered bytes might
        // not have reached it yet.
        std::fclose(f);
    }
    struct Case {
        const char *out;
        int32_t status;
        int32_t reason;
        int error;
        const char *text;
    } cases[] = {
        {"/dev/full", KUVET_STATUS_WRITE_FAILED, KUVET_REASON_WRITE_FAILED, ENOSPC,
         "cannot write /dev/full: No space left on device"},
        {"/nonexistent-kuvet/out.ppm", KUVET_STATUS_DEVICE_NOT_OPENED,
         KUVET_REASON_OUTPUT_NOT_CREATED, ENOENT,
         "cannot create /nonexistent-kuvet/out.ppm: No such file or directory"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RealImport(in, "ppm", c.out, false), c.status) << c.out;
        // The reason belongs to the latest import, so it is fetched before the next case runs
        // another one.
        const RealReason r = RealLastReason();
        EXPECT_EQ(r.reason, c.reason) << c.out;
        EXPECT_EQ(r.error, c.error) << c.out;
        EXPECT_EQ(r.text, c.text) << c.out;
    }
    std::remove(in.c_str());
}

} // namespace
} // namespace kv::test
