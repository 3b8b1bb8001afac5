// Geometry that disagrees with the raster's begin call becomes a queued
// 304, never a read outside the band; the queue hands out one record per
// call, oldest first; a cleared queue does not make a failed picture whole.
#include "driver/driver_harness.h"

#include <gtest/gtest.h>

#include <functional>

using namespace drivertest;

namespace {

// A band buffer of exactly `rows` rows of `picture`'s stride, so that a
// read past it is caught by the address sanitizer.
std::vector<uint8_t> band(const Picture &picture, int rows) {
    return std::vector<uint8_t>(picture.data.begin(),
                                picture.data.begin() + long(picture.stride()) * rows);
}

struct GeometryCase {
    const char *name;
    int16_t function; // the slot the error record names
    std::function<void(Instance &, const Picture &)> calls;
};

const GeometryCase kGeometry[] = {
    {"band_columns_differ", DRV_RASTER_ROWS,
     [](Instance &d, const Picture &p) {
         d.beginRaster(8, 4, -8, 0, 4);
         auto rows = band(p, 2);
         d.rasterRows(200, 2, -8, 4, rows.data()); // wider than the buffer
     }},
    {"band_precision_differs", DRV_RASTER_ROWS,
     [](Instance &d, const Picture &p) {
         d.beginRaster(8, 4, -8, 0, 4);
         auto rows = band(p, 2);
         d.rasterRows(8, 2, -24, 4, rows.data());
     }},
    {"rows_past_the_picture", DRV_RASTER_ROWS,
     [](Instance &d, const Picture &p) {
         d.beginRaster(8, 4, -8, 0, 4);
         auto rows = band(p, 3);
         d.rasterRows(8, 3, -8, 4, rows.data());
         d.rasterRows(8, 3, -8, 1, rows.data());
     }},
    {"negative_rows", DRV_RASTER_ROWS,
     [](Instance &d, const Picture &) {
         d.beginRaster(8, 4, -8, 0, 4);
         d.rasterRows(8, -1, -8, 4, nullptr);
     }},
    {"null_rows", DRV_RASTER_ROWS,
     [](Instance &d, const Picture &) {
         d.beginRaster(8, 4, -8, 0, 4);
         d.rasterRows(8, 4, -8, 4, nullptr);
     }},
    {"band_before_begin", DRV_RASTER_ROWS,
     [](Instance &d, const Picture &p) {
         auto rows = band(p, 4);
         d.rasterRows(8, 4, -8, 4, rows.data());
     }},
    {"band_after_end", DRV_RASTER_ROWS,
     [](Instance &d, const Picture &p) {
         d.beginRaster(8, 4, -8, 0, 4);
         auto rows = band(p, 4);
         d.rasterRows(8, 4, -8, 4, rows.data());
         d.endRaster();
         d.rasterRows(8, 4, -8, 4, rows.data());
     }},
    {"precision_2", DRV_BEGIN_RASTER,
     [](Instance &d, const Picture &) { d.beginRaster(8, 4, -2, 0, 4); }},
    {"precision_32", DRV_BEGIN_RASTER,
     [](Instance &d, const Picture &) { d.beginRaster(8, 4, -32, 1, 4); }},
    {"precision_positive", DRV_BEGIN_RASTER,
     [](Instance &d, const Picture &) { d.beginRaster(8, 4, 8, 0, 4); }},
    {"no_rows", DRV_BEGIN_RASTER,
     [](Instance &d, const Picture &) { d.beginRaster(8, 0, -8, 0, 0); }},
    {"no_columns", DRV_BEGIN_RASTER,
     [](Instance &d, const Picture &) { d.beginRaster(0, 4, -8, 0, 4); }},
    {"second_raster", DRV_BEGIN_RASTER,
     [](Instance &d, const Picture &p) {
         d.beginRaster(8, 4, -8, 0, 4);
         auto rows = band(p, 4);
         d.rasterRows(8, 4, -8, 4, rows.data());
         d.endRaster();
         d.beginRaster(8, 4, -8, 0, 4);
     }},
};

void PrintTo(const GeometryCase &c, std::ostream *out) {
    *out << c.name;
}

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, IsAQueuedErrorAndLeavesNoFile) {
    const GeometryCase &c = GetParam();
    std::string dir = freshDirectory(std::string("geometry_") + c.name);
    Picture picture = makeIndexed(8, 4, -8);
    for (const char *format : {"png", "ppm", "trace"}) {
        SCOPED_TRACE(format);
        Instance d;
        ASSERT_EQ(d.open(dir + "/out", format), 0);
        d.colorTable(int16_t(picture.tableStart), picture.table);
        c.calls(d, picture);
        d.endPicture();
        std::vector<ERRREC> errors = d.drain();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].code, DRV_ERR_GEOMETRY);
        EXPECT_EQ(errors[0].function, c.function);
        EXPECT_EQ(d.close(), 0);
        // A trace records the calls whatever became of the picture.
        bool trace = std::string(format) == "trace";
        EXPECT_EQ(exists(dir + "/out"), trace);
        if (trace) {
            EXPECT_NE(readFile(dir + "/out").find(" error=304"), std::string::npos);
        }
        unlink((dir + "/out").c_str());
    }
    EXPECT_TRUE(listDirectory(dir).empty());
}

// The filter ends a raster early after a cancel or a short input, which it
// reports itself: the picture is discarded, but no error is queued.
TEST(ShortRaster, RasterEndedEarlyLeavesNoFileAndQueuesNothing) {
    std::string dir = freshDirectory("geometry_raster_ends_short");
    Picture picture = makeIndexed(8, 4, -8);
    for (const char *format : {"png", "ppm"}) {
        SCOPED_TRACE(format);
        Instance d;
        ASSERT_EQ(d.open(dir + "/out", format), 0);
        d.colorTable(int16_t(picture.tableStart), picture.table);
        d.beginRaster(8, 4, -8, 0, 4);
        auto rows = band(picture, 3);
        d.rasterRows(8, 3, -8, 4, rows.data());
        d.endRaster();
        d.endPicture();
        EXPECT_TRUE(d.drain().empty());
        EXPECT_EQ(d.close(), 0);
        EXPECT_FALSE(exists(dir + "/out"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Geometry, ::testing::ValuesIn(kGeometry),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ErrorQueue, OneRecordPerCallOldestFirst) {
    std::string dir = freshDirectory("queue_order");
    Picture picture = makeIndexed(8, 4, -8);
    Instance d;
    ASSERT_EQ(d.open(dir + "/out.png", "png"), 0);
    d.rasterRows(8, 4, -8, 4, picture.data.data()); // before the raster: 304 / 107
    d.endRaster();                                  // no raster: 304 / 144
    d.beginRaster(8, 4, -3, 0, 4);                  // precision: 304 / 143
    ERRREC record{};
    ASSERT_TRUE(d.inquire(record));
    EXPECT_EQ(record.code, DRV_ERR_GEOMETRY);
    EXPECT_EQ(record.function, DRV_RASTER_ROWS);
    ASSERT_TRUE(d.inquire(record));
    EXPECT_EQ(record.function, DRV_END_RASTER);
    ASSERT_TRUE(d.inquire(record));
    EXPECT_EQ(record.function, DRV_BEGIN_RASTER);
    record = ERRREC{-5, -5};
    EXPECT_FALSE(d.inquire(record));
    EXPECT_EQ(record.code, -5) << "no record is written when none is pending";
}

// DrvClearErrors empties the queue, but the picture that failed stays
// failed: the rest of it arriving in good order makes no file.
TEST(ErrorQueue, ClearingDoesNotMendAFailedPicture) {
    std::string dir = freshDirectory("queue_sticky");
    Picture picture = makeIndexed(8, 4, -8);
    Instance d;
    ASSERT_EQ(d.open(dir + "/out.png", "png"), 0);
    d.colorTable(int16_t(picture.tableStart), picture.table);
    d.beginRaster(8, 4, -8, 0, 4);
    d.rasterRows(9, 2, -8, 4, picture.data.data());
    d.clearErrors();
    ERRREC record{};
    EXPECT_FALSE(d.inquire(record));
    d.rasterRows(8, 4, -8, 4, picture.data.data());
    d.endRaster();
    d.endPicture();
    EXPECT_FALSE(d.inquire(record));
    EXPECT_EQ(d.close(), 0);
    EXPECT_TRUE(listDirectory(dir).empty());
    // The next picture on the same instance starts afresh.
    ASSERT_EQ(d.open(dir + "/out.png", "png"), 0);
    EXPECT_TRUE(sendPicture(d, picture).empty());
    EXPECT_EQ(d.close(), 0);
    EXPECT_TRUE(readPng(dir + "/out.png").ok);
}

} // namespace
