// Pictures sent in several bands come back pixel for pixel from the PNG,
// PPM and PAM files the driver writes.
#include "driver/driver_harness.h"

#include <gtest/gtest.h>
#include <png.h>

using namespace drivertest;

namespace {

struct Case {
    const char *name;
    int columns, rows, precision, direct;
    std::vector<int> bands;
};

const Case kCases[] = {
    // 13 columns of 1 and 4 bits end inside a byte; bands of uneven size.
    {"bits1", 13, 7, -1, 0, {3, 3, 1}},
    {"bits4", 13, 7, -4, 0, {2, 4, 1}},
    {"bits8", 21, 9, -8, 0, {4, 4, 1}},
    {"rgb_direct", 11, 6, -24, 1, {1, 2, 3}},
    // the indexed decoder passes 24-bit pixels with the direct flag at 0
    {"rgb_indexed_flag", 11, 6, -24, 0, {5, 1}},
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

Picture pictureOf(const Case &c) {
    return c.precision == -24 ? makeDirect(c.columns, c.rows, c.direct)
                              : makeIndexed(c.columns, c.rows, c.precision);
}

class ImageOutput : public ::testing::TestWithParam<Case> {};

// Without the reductions (png_reduction_test.cpp) a picture keeps its kind.
TEST_P(ImageOutput, PngWithoutReductionsKeepsTheKindOfPictureAndEveryPixel) {
    const Case &c = GetParam();
    Picture picture = pictureOf(c);
    std::string dir = freshDirectory(std::string("png_") + c.name);
    RenderResult result = render(dir + "/out.png", "png:reduce=0", picture, {c.bands});
    ASSERT_EQ(result.open, 0);
    EXPECT_EQ(result.close, 0);
    EXPECT_TRUE(result.errors.empty());
    Image image = readPng(dir + "/out.png");
    expectPixels(image, picture);
    if (c.precision == -24) {
        EXPECT_EQ(image.colorType, PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(image.bitDepth, 8);
    } else {
        EXPECT_EQ(image.colorType, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(image.bitDepth, -c.precision);
        EXPECT_EQ(image.paletteEntries, 1 << -c.precision);
    }
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"out.png"});
}

TEST_P(ImageOutput, PpmAndPamHoldEveryPixel) {
    const Case &c = GetParam();
    Picture picture = pictureOf(c);
    for (const char *format : {"ppm", "pam"}) {
        SCOPED_TRACE(format);
        std::string dir = freshDirectory(std::string(format) + "_" + c.name);
        RenderResult result = render(dir + "/out", format, picture, {c.bands});
        ASSERT_EQ(result.open, 0);
        EXPECT_EQ(result.close, 0);
        EXPECT_TRUE(result.errors.empty());
        Image image = readPnm(dir + "/out");
        expectPixels(image, picture);
        std::string bytes = readFile(dir + "/out");
        EXPECT_EQ(bytes.substr(0, 3), std::string(format) == std::string("ppm") ? "P6\n" : "P7\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ImageOutput, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every zlib level makes the same picture; levels outside 0-9 and unknown
// options or formats are refused before anything is created.
TEST(PngOptions, LevelsGiveTheSamePixelsAndBadOptionsAreRefused) {
    Picture picture = makeDirect(40, 30, 1);
    std::string dir = freshDirectory("png_levels");
    for (const char *format : {"png:level=0", "png:level=1", "png:level=9", "", "png",
                               "png:reduce=0", "png:threads=3", "png:threads=1,level=9,reduce=1"}) {
        SCOPED_TRACE(format);
        RenderResult result = render(dir + "/out.png", format, picture, {{7, 7, 7}});
        ASSERT_EQ(result.open, 0);
        ASSERT_EQ(result.close, 0);
        expectPixels(readPng(dir + "/out.png"), picture);
    }
    std::string level0 = readFile(dir + "/out.png");
    for (const char *format :
         {"png:level=10", "png:level=", "png:level=x", "png:", "png:speed=1", "png:level=1,", "PNG",
          "jpeg", "ppm:level=1", "trace:x", "png ", "png:reduce=2", "png:reduce=", "png:threads=0",
          "png:threads=1025", "png:threads=-1", "png:level=5,threads=x", "png:threads", "png:=1"}) {
        SCOPED_TRACE(format);
        Instance d;
        EXPECT_EQ(d.open(dir + "/refused.png", format), DRV_ERR_FORMAT);
    }
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"out.png"});
}

// Level 0 stores, level 9 compresses: the option reaches zlib.
TEST(PngOptions, LevelReachesTheCompressor) {
    Picture picture = makeIndexed(200, 100, -8);
    for (int y = 0; y < picture.rows; ++y) // runs, as on a screen
        for (int x = 0; x < picture.columns; ++x)
            picture.setValue(x, y, uint32_t(x / 16 + y / 8));
    std::string dir = freshDirectory("png_level_size");
    ASSERT_EQ(render(dir + "/stored.png", "png:level=0", picture).close, 0);
    ASSERT_EQ(render(dir + "/packed.png", "png:level=9", picture).close, 0);
    EXPECT_GT(readFile(dir + "/stored.png").size(), 200u * 100u);
    EXPECT_LT(readFile(dir + "/packed.png").size(), readFile(dir + "/stored.png").size() / 2);
}

// A colour table sent after another replaces it whole; the raster uses the
// last one sent before it began.
TEST(ColorTable, TheLastTableBeforeTheRasterIsUsed) {
    Picture picture = makeIndexed(8, 2, -8);
    std::string dir = freshDirectory("last_table");
    Instance d;
    ASSERT_EQ(d.open(dir + "/out.ppm", "ppm"), 0);
    std::vector<COLORREC> first(256);
    for (auto &c : first)
        c.red = 99;
    d.colorTable(0, first);
    d.colorTable(int16_t(picture.tableStart), picture.table);
    d.beginRaster(8, 2, -8, 0, 2);
    d.rasterRows(8, 2, -8, 2, picture.data.data());
    d.endRaster();
    d.endPicture();
    EXPECT_TRUE(d.drain().empty());
    ASSERT_EQ(d.close(), 0);
    expectPixels(readPnm(dir + "/out.ppm"), picture);
}

} // namespace
