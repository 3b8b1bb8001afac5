// The in-memory output hands the host every band as one index per byte (with
// the colour table) or as RGB, never writes a file, and refuses device
// values that are no usable callback record.
#include "driver/driver_harness.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace drivertest;

namespace {

// What a host's callbacks received.
struct Received {
    int begins = 0;
    // A copy of the record with its table pointer cleared; the colours themselves are kept in
    // `table`.
    DRVMEMORYPICTURE picture{};
    std::vector<uint8_t> table;
    struct Band {
        int first, count;
        size_t stride;
    };
    std::vector<Band> bands;
    std::vector<uint8_t> pixels; // every row received, in order
    // Returned unchanged from onBegin, so a nonzero value refuses the picture.
    int refuseBegin = 0;
    // Band numbers start at 0, so -1 refuses none.
    int refuseBand = -1; // the band number whose callback refuses
};

// Copies what it needs during the call, three bytes per colour, and then clears the copied pointer
// so that no test can read the driver's table after the callback has returned.
int32_t onBegin(void *context, const DRVMEMORYPICTURE *picture) {
    auto &r = *static_cast<Received *>(context);
    ++r.begins;
    r.picture = *picture;
    if (picture->lpColorTable != nullptr)
        r.table.assign(picture->lpColorTable, picture->lpColorTable + 3 * picture->nColors);
    r.picture.lpColorTable = nullptr;
    return r.refuseBegin;
}

// The band is recorded before the answer is chosen, so a refused band counts as received: refusing
// band 1 leaves two entries in `bands`.
int32_t onRows(void *context, int32_t first, int32_t count, const uint8_t *rows, size_t stride) {
    auto &r = *static_cast<Received *>(context);
    r.bands.push_back({first, count, stride});
    r.pixels.insert(r.pixels.end(), rows, rows + stride * size_t(count));
    return int(r.bands.size()) - 1 == r.refuseBand ? 1 : 0;
}

// The sink keeps the address of `received`, not a copy, so that object must outlive every
// callback.
DRVMEMORYOUTPUT sinkFor(Received &received) {
    return {sizeof(DRVMEMORYOUTPUT), &received, onBegin, onRows};
}

// The device value is the address of the sink itself, so pass a named object that lives until the
// driver is done with it, not a temporary.
intptr_t valueOf(const DRVMEMORYOUTPUT &sink) {
    return reinterpret_cast<intptr_t>(&sink);
}

struct Case {
    const char *name;
    int columns, rows, precision, direct;
    std::vector<int> bands;
};

// The bands of each case must add up to its rows, which the test asserts. Thirteen columns leave
// the last byte partly used: 13 bits take 2 bytes with 3 bits spare, and 13 nibbles take 7 bytes
// with 4 bits spare.
const Case kCases[] = {
    {"bits1", 13, 7, -1, 0, {3, 3, 1}},          {"bits4", 13, 7, -4, 0, {2, 4, 1}},
    {"bits8", 21, 9, -8, 0, {4, 4, 1}},          {"rgb_direct", 11, 6, -24, 1, {1, 2, 3}},
    {"rgb_indexed_flag", 11, 6, -24, 0, {5, 1}},
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

// Precision alone picks the kind of picture; the direct flag is merely passed on, so 24-bit pixels
// with the flag at 0 are still RGB.
Picture pictureOf(const Case &c) {
    return c.precision == -24 ? makeDirect(c.columns, c.rows, c.direct)
                              : makeIndexed(c.columns, c.rows, c.precision);
}

class MemoryOutputCases : public ::testing::TestWithParam<Case> {};

TEST_P(MemoryOutputCases, HandsOverEveryBandAsIndicesWithTheirTableOrAsRgb) {
    const Case &c = GetParam();
    Picture picture = pictureOf(c);
    Received got;
    DRVMEMORYOUTPUT sink = sinkFor(got);
    std::string dir = freshDirectory(std::string("memory_") + c.name);
    RenderResult result =
        render(dir + "/out", KUVET_MEMORY_OUTPUT, picture, {c.bands}, valueOf(sink));
    ASSERT_EQ(result.open, 0);
    EXPECT_EQ(result.close, 0);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(listDirectory(dir).empty()) << "the in-memory output wrote a file";

    // Depth decides the layout, not the direct flag: 1, 4 and 8 bits all arrive as one byte per
    // pixel, 24 bits as three.
    const bool indexed = c.precision != -24;
    const int bpp = indexed ? 1 : 3;
    ASSERT_EQ(got.begins, 1);
    EXPECT_EQ(got.picture.nWidth, c.columns);
    EXPECT_EQ(got.picture.nHeight, c.rows);
    EXPECT_EQ(got.picture.nBytesPerPixel, bpp);
    EXPECT_EQ(got.picture.nSourceBits, -c.precision);
    // The table covers every index the depth allows, however few entries were sent: 4 bits give 16
    // colours, or 48 bytes. RGB pictures have no table and report 0.
    EXPECT_EQ(got.picture.nColors, indexed ? 1 << -c.precision : 0);
    ASSERT_EQ(got.table.size(), size_t(got.picture.nColors) * 3);

    // The bands arrive as sent, top row first, rows packed tight.
    ASSERT_EQ(got.bands.size(), c.bands.size());
    // The first row expected of the next band. For bands of 3, 3 and 1 it runs 0, 3, 6 and ends at
    // 7, the picture's height, so gaps and overlaps both fail.
    int next = 0;
    for (size_t b = 0; b < got.bands.size(); ++b) {
        EXPECT_EQ(got.bands[b].first, next);
        EXPECT_EQ(got.bands[b].count, c.bands[b]);
        EXPECT_EQ(got.bands[b].stride, size_t(c.columns) * size_t(bpp));
        next += got.bands[b].count;
    }
    ASSERT_EQ(next, c.rows);

    for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.columns; ++x) {
            // This offset holds only because the checks above proved the bands contiguous and
            // their rows unpadded. With 11 RGB columns, pixel 2 of row 1 starts at (11 + 2) * 3 =
            // 39.
            const uint8_t *p = &got.pixels[(size_t(y) * c.columns + x) * bpp];
            uint8_t want[3];
            picture.expectedRgb(x, y, want);
            // An index goes through the received table, so the colour check also covers indices
            // the sent table lacked, which must come out black.
            const uint8_t *rgb = indexed ? &got.table[size_t(*p) * 3] : p;
            if (indexed) {
                ASSERT_EQ(*p, picture.value(x, y)) << "index at " << x << "," << y;
            }
            ASSERT_TRUE(memcmp(rgb, want, 3) == 0) << "colour at " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Pictures, MemoryOutputCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Each record is spoiled in just one respect, so a refusal can be traced to that field; the size
// is short by a single byte. Opening must fail before any callback runs, hence the final count of
// 0.
TEST(MemoryOutput, RefusesDeviceValuesThatAreNoUsableRecord) {
    Received got;
    DRVMEMORYOUTPUT small = sinkFor(got);
    small.cbSize = sizeof(DRVMEMORYOUTPUT) - 1;
    DRVMEMORYOUTPUT noBegin = sinkFor(got);
    noBegin.pfnBegin = nullptr;
    DRVMEMORYOUTPUT noRows = sinkFor(got);
    noRows.pfnRows = nullptr;
    const struct {
        const char *name;
        intptr_t value;
    } cases[] = {{"null", 0},
                 {"short record", valueOf(small)},
                 {"no begin callback", valueOf(noBegin)},
                 {"no rows callback", valueOf(noRows)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Instance d;
        EXPECT_EQ(d.open("", KUVET_MEMORY_OUTPUT, c.value), DRV_ERR_CREATE);
    }
    EXPECT_EQ(got.begins, 0);
}

// A callback that refuses is a failed write: one queued error, and no
// callback after it.
TEST(MemoryOutput, AHostThatRefusesGetsNoFurtherCallbacks) {
    Picture picture = makeIndexed(9, 8, -8);
    // -2 stands for a refusal by the begin callback, as no band has that number; 0 and 1 refuse
    // the first or second band.
    for (int refuseBand : {-2, 0, 1}) {
        SCOPED_TRACE(refuseBand);
        Received got;
        got.refuseBegin = refuseBand == -2 ? 1 : 0;
        got.refuseBand = refuseBand;
        DRVMEMORYOUTPUT sink = sinkFor(got);
        RenderResult result =
            render("", KUVET_MEMORY_OUTPUT, picture, {{2, 2, 2, 2}}, valueOf(sink));
        ASSERT_EQ(result.open, 0);
        // No stop is set in the options, so exactly one record also means that the bands after the
        // refusal add no further errors.
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_EQ(result.errors[0].code, DRV_ERR_WRITE);
        EXPECT_EQ(result.errors[0].function, refuseBand == -2 ? DRV_BEGIN_RASTER : DRV_RASTER_ROWS);
        // The refused band is included in the count: -2 gives 0 bands, 0 gives 1 and 1 gives 2.
        EXPECT_EQ(got.bands.size(), size_t(refuseBand + 1 < 0 ? 0 : refuseBand + 1));
    }
}

// Bands of 3 and 3 reach the limit of 6 rows, so the last two are not sent. Ending the raster
// short like this is no error: the queue stays empty and close returns 0, while the host keeps the
// two bands it was given, the second starting at row 3.
TEST(MemoryOutput, ACancelledPictureStopsAfterTheBandsSent) {
    Picture picture = makeDirect(5, 10, 1);
    Received got;
    DRVMEMORYOUTPUT sink = sinkFor(got);
    SendOptions options;
    options.bands = {3, 3, 3, 1};
    options.stopAfterRows = 6;
    RenderResult result = render("", KUVET_MEMORY_OUTPUT, picture, options, valueOf(sink));
    ASSERT_EQ(result.open, 0);
    EXPECT_EQ(result.close, 0);
    EXPECT_TRUE(result.errors.empty());
    ASSERT_EQ(got.bands.size(), 2u);
    EXPECT_EQ(got.bands[1].first, 3);
}

} // namespace
