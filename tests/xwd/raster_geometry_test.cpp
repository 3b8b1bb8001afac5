// Precision, corners and the band arithmetic of both decoders.
#include "filter/band.h"
#include "filter/raster.h"
#include "xwd/xwd_fixture.h"

#include <kuvet/device.h>
#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <gtest/gtest.h>

#include <vector>

namespace kv::test {
namespace {

using namespace xwd;

TEST(RasterGeometry, PrecisionBitsOfEveryDepth) {
    // Index is the depth. Depth 2 is widened to 4 bits and depth 16 to 24, while a depth without
    // an output format gives 0.
    const int32_t expected[33] = {0, 1, 4, 0, 4, 0, 0, 0,  8, 0, 0, 0, 0, 0, 0, 0, 24,
                                  0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 32};
    for (uint32_t depth = 0; depth <= 32; ++depth)
        EXPECT_EQ(precisionBits(depth), expected[depth]) << "depth " << depth;
    // A depth past the end of the table has to give 0 too, like the unsupported ones inside it.
    EXPECT_EQ(precisionBits(1000), 0);
}

TEST(RasterGeometry, CornersSpanTheRasterFromItsFirstRow) {
    COORDCELL corners[6];
    const XWDHEADER h = PseudoColorHeader(100, 50);
    EXPECT_EQ(initRasterCorners(corners, &h), 0);
    // Read as x, y pairs: P is (0, 50), Q (100, 0) and R (100, 50), so the edge from P to R lies
    // at y = height and Q is the corner diagonal to P.
    const int16_t expected[6] = {0, 50, 100, 0, 100, 50}; // P, Q, R
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(corners[i].i, expected[i]) << "cell " << i;
}

struct IndexedBandCase {
    const char *what;
    uint32_t width, depth, bpp, bytesPerLine, format;
    // Sixty-four bits, because a 32-bit bytes_per_line multiplied by the number of planes can
    // exceed 32 bits.
    uint64_t storedLine;
    uint32_t outputBits, outputRow, rowsPerBand;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failing case is printed as raw bytes.
void PrintTo(const IndexedBandCase &c, std::ostream *os) {
    *os << c.what;
}

class IndexedBands : public ::testing::TestWithParam<IndexedBandCase> {};

TEST_P(IndexedBands, RowsPerBandHoldTheLongerRow) {
    const IndexedBandCase &c = GetParam();
    XWDHEADER h = PseudoColorHeader(c.width, 10);
    h.pixmap_depth = c.depth;
    h.bits_per_pixel = c.bpp;
    h.bytes_per_line = c.bytesPerLine;
    h.pixmap_format = c.format;
    // An XY line counts once per plane: 2 bytes in 8 planes make 16. A 97-byte line counts as 100.
    EXPECT_EQ(indexedStoredLine(h), c.storedLine);
    EXPECT_EQ(indexedOutputBits(h), c.outputBits);
    // Output rows are padded to 4 bytes: 33 one-bit pixels need 5 bytes and take 8.
    const uint32_t outputRow = outputRowBytes(c.width, indexedOutputBits(h));
    EXPECT_EQ(outputRow, c.outputRow);
    // The longer row decides: with 16 bytes stored and 32 put out, 1016 rows fit, not the 2032
    // that the stored row alone would allow. A 40000-byte line still gives 1, never 0.
    EXPECT_EQ(rowsPerBand(indexedStoredLine(h), outputRow), c.rowsPerBand);
}

// clang-format off
const IndexedBandCase kIndexedBandCases[] = {
    {"8-bit 100 wide", 100, 8, 8, 100, kZPixmap, 100, 8, 100, 325},
    {"1-bit 33 wide", 33, 1, 1, 8, kZPixmap, 8, 1, 8, 4064},
    {"8-bit 640 wide", 640, 8, 8, 640, kZPixmap, 640, 8, 640, 50},
    {"8 planes 16 wide", 16, 8, 1, 2, kXYPixmap, 16, 8, 16, 2032},
    {"depth 4 in 8-bit pixels goes out at 8 bits", 97, 4, 8, 97, kZPixmap, 100, 8, 100, 325},
    {"2 planes go out at 4 bits, longer than stored", 64, 2, 1, 8, kXYPixmap, 16, 4, 32, 1016},
    {"a line longer than a band still makes one row", 32767, 8, 8, 40000, kZPixmap, 40000, 8, 32768, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Xwd, IndexedBands, ::testing::ValuesIn(kIndexedBandCases));

// A driver table that records the rows of every band it receives.
struct BandRecorder {
    // Static because the table holds plain function pointers and RasterRows gets no recorder to
    // write to; all recorders therefore share this list.
    static inline std::vector<int> bands;
    // Slots the constructor does not fill stay null, so a decoder that starts calling another
    // driver entry needs a stub here.
    void *table[DRV_TABLE_SIZE] = {};
    DRIVERRECORD record{};

    static void RasterRows(void *, const COORDCELL[6], const CELL counts[2], const CELL *, int32_t,
                           const uint8_t *) {
        bands.push_back(counts[1].v);
    }
    static void beginRaster(void *, const COORDCELL[6], const CELL[2], const CELL *, int32_t,
                            int32_t, const CELL *, int32_t) {}
    static void NoArgs(void *) {}
    static void InquireError(void *, const int32_t *, int32_t *flag, ERRREC *) { *flag = 0; }

    BandRecorder() {
        bands.clear();
        // The casts hide the signatures from the compiler, so each stub must match by hand the
        // type its slot is called with.
        table[DRV_RASTER_ROWS] = reinterpret_cast<void *>(&RasterRows);
        table[DRV_BEGIN_RASTER] = reinterpret_cast<void *>(&beginRaster);
        table[DRV_END_RASTER] = reinterpret_cast<void *>(&NoArgs);
        table[DRV_CLEAR_ERRORS] = reinterpret_cast<void *>(&NoArgs);
        table[DRV_INQUIRE_ERROR] = reinterpret_cast<void *>(&InquireError);
        // Points into this very object: a copied recorder would still refer to the table of the
        // original.
        record.pTable = table;
    }
};

// The bands a decoder sends for a raster of `bytes` bytes.
std::vector<int> BandsSent(const XWDHEADER &h, size_t bytes) {
    BandRecorder driver;
    SETUPBLOCK block{};
    block.context.pDriver = &driver.record;
    const uintptr_t memory = GlobalAlloc(GHND, static_cast<uint32_t>(bytes + 1));
    void *data = GlobalLock(memory);
    static_cast<uint8_t *>(data)[bytes] = 0xFF; // a memory stream's end marker
    QELOPENSTRUCT descriptor{};
    // The stream gets the address of the local pointer, not of the bytes, so `data` has to stay in
    // scope until qelClose.
    descriptor.source = reinterpret_cast<intptr_t>(&data);
    descriptor.size = static_cast<int32_t>(bytes + 1);
    const uintptr_t stream = qelOpen(nullptr, &descriptor, QEL_MODE_READ);
    EXPECT_NE(stream, 0u);
    EXPECT_EQ(readRaster(&block.context, stream, &h), 0);
    // The stream reads from the locked block, so it is closed before the memory is unlocked and
    // freed.
    qelClose(stream);
    GlobalUnlock(memory);
    GlobalFree(memory);
    return BandRecorder::bands;
}

TEST(RasterGeometry, IndexedBandsOf640x480RunInTensOf50Rows) {
    std::vector<int> expected(9, 50);
    // Nine bands of 50 rows cover 450 of the 480, leaving 30 for the tenth.
    expected.push_back(30);
    EXPECT_EQ(BandsSent(PseudoColorHeader(640, 480), 640 * 480), expected);
    const BandPlan plan = planFixedBands(480, rowsPerBand(640, 640));
    EXPECT_EQ(plan.rowsPerBand, 50u);
    EXPECT_EQ(planFixedBands(1, 325).rowsPerBand, 325u) << "the buffer holds a whole band";
    EXPECT_EQ(planFixedBands(0, 325).bandCount, 0u);
}

struct EvenBandCase {
    uint32_t height, rowsPerBand, bandCount, bandRows, lastRows;
};

// The band count is rounded up first, then the rows are spread over it: 10 rows at 4 per band need
// 3 bands of up to 4, and the last gets 2.
TEST(RasterGeometry, EvenBandsAddUpToTheHeight) {
    const EvenBandCase cases[] = {
        {480, 12, 40, 12, 0}, // 640 x 480 in 32-bit pixels, bytes_per_line 2560
        {100, 8, 13, 8, 4},   // bytes_per_line 4000
        {9, 4, 3, 3, 0},      // three bands of three
        {10, 4, 3, 4, 2},     //
        {1, 325, 1, 1, 0},    // fewer rows than a band holds
        {0, 12, 0, 0, 0},     // no rows, no band
    };
    for (const EvenBandCase &c : cases) {
        const BandPlan plan = planEvenBands(c.height, c.rowsPerBand);
        EXPECT_EQ(plan.bandCount, c.bandCount) << c.height << "/" << c.rowsPerBand;
        EXPECT_EQ(plan.bandRows, c.bandRows) << c.height << "/" << c.rowsPerBand;
        EXPECT_EQ(plan.lastRows, c.lastRows) << c.height << "/" << c.rowsPerBand;
        uint32_t sum = 0;
        // A lastRows of 0 means that the last band is full, so 9 rows must add up as 3 + 3 + 3;
        // taking the 0 literally would lose three rows.
        for (uint32_t b = 0; b < plan.bandCount; ++b)
            sum += rowsOfBand(plan, b);
        EXPECT_EQ(sum, c.height);
    }
}

TEST(RasterGeometry, TrueColorBandsHoldTheirRgbRows) {
    // 640 x 480 depth 24 in 32-bit pixels: stored 2560 bytes, RGB row 1920.
    EXPECT_EQ(rowsPerBand(2560, outputRowBytes(640, kDirectOutputBits)), 12u);
    EXPECT_EQ(outputRowBytes(640, kDirectOutputBits), 1920u);
    // 16-bit pixels: the RGB row (1920) is longer than the stored one (1280).
    EXPECT_EQ(rowsPerBand(1280, outputRowBytes(640, kDirectOutputBits)), 16u);
    // An XY dump's stored rows are short; its output rows are not.
    EXPECT_EQ(outputRowBytes(2, kDirectOutputBits), 8u);
}

TEST(RasterGeometry, StoredRowsKeepThePixelsOfAHostileLine) {
    XWDHEADER h = PseudoColorHeader(100, 2);
    h.bytes_per_line = 0xFFFFFFF0u;
    StoredRows rows = describeStoredRows(h);
    // Only the 100 bytes that hold pixels are kept, so the row buffer does not grow with the
    // header's claim.
    EXPECT_EQ(rows.keptBytes, 100u);
    // The three parts must still cover the whole line, or the next row would be read from the
    // wrong place.
    EXPECT_EQ(rows.leadBytes + rows.keptBytes + rows.skipBytes, h.bytes_per_line);

    h.bytes_per_line = 200; // ordinary padding is read with the row
    rows = describeStoredRows(h);
    EXPECT_EQ(rows.keptBytes, 200u);
    EXPECT_EQ(rows.skipBytes, 0u);

    h.xoffset = 10; // pixels before xoffset are skipped
    rows = describeStoredRows(h);
    EXPECT_EQ(rows.leadBytes, 10u);
    // The 10 skipped pixels are 10 whole bytes at 8 bits each, leaving 190 of the 200 and no bit
    // offset within the first byte.
    EXPECT_EQ(rows.keptBytes, 190u);
    EXPECT_EQ(rows.firstBit, 0u);
}

} // namespace
} // namespace kv::test
