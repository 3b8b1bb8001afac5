// A raster's bands: how a raster is cut into them, each sent to the driver
// with its progress poll, stored rows read from the stream, and the loop
// that runs a decoder's row conversion over them.
#include "filter/band.h"

#include "device/picture.h"
#include "filter/row_unpack.h"
#include "port/last_reason.h"

#include <kuvet/device.h>
#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/status.h>
#include <kuvet/stream.h>

#include <algorithm>

namespace kv::xwd {

uint32_t rowsPerBand(uint64_t storedLine, uint32_t outputRow) {
    const uint64_t longer = std::max<uint64_t>(storedLine, outputRow);
    if (longer == 0 || longer >= kBandBytes)
        return longer == 0 ? kBandBytes : 1;
    return static_cast<uint32_t>(kBandBytes / longer);
}

BandPlan planFixedBands(uint32_t height, uint32_t rowsPerBand) {
    BandPlan plan{};
    plan.rowsPerBand = std::max<uint32_t>(rowsPerBand, 1);
    if (height == 0)
        return plan;
    plan.bandCount = (height + plan.rowsPerBand - 1) / plan.rowsPerBand;
    plan.bandRows = plan.rowsPerBand;
    plan.lastRows = height % plan.rowsPerBand;
    return plan;
}

BandPlan planEvenBands(uint32_t height, uint32_t rowsPerBand) {
    BandPlan plan{};
    plan.rowsPerBand = std::min(std::max<uint32_t>(rowsPerBand, 1), std::max<uint32_t>(height, 1));
    if (height == 0)
        return plan;
    plan.bandCount = (height + plan.rowsPerBand - 1) / plan.rowsPerBand;
    plan.bandRows = (height + plan.bandCount - 1) / plan.bandCount;
    plan.lastRows = height % plan.bandRows;
    return plan;
}

uint32_t rowsOfBand(const BandPlan &plan, uint32_t band) {
    if (plan.lastRows != 0 && band + 1 == plan.bandCount)
        return plan.lastRows;
    return plan.bandRows;
}

namespace {

constexpr int64_t kMaxStreamOffset = 0x7FFFFFFF;

// The raster's data ended (the band loop words the reason from the size
// measured before the raster, without asking the stream again).
bool cutShort(uintptr_t) {
    return false;
}

bool skip(uintptr_t stream, uint32_t bytes) {
    if (bytes == 0)
        return true;
    return bytes <= kMaxStreamOffset &&
           qelSeek(stream, static_cast<int32_t>(bytes), QEL_SEEK_CUR) != -1;
}

} // namespace

void beginRaster(FILTERCONTEXT *context, RasterState *raster, const XWDHEADER *header,
                 uint32_t bits, bool direct) {
    initRasterCorners(raster->corners, header);
    raster->counts[0] = CELL{static_cast<int16_t>(header->pixmap_width & 0xFFFFu), 0};
    raster->counts[1] = CELL{static_cast<int16_t>(header->pixmap_height & 0xFFFFu), 0};
    raster->precision = CELL{static_cast<int16_t>(-static_cast<int32_t>(bits)), 0};
    raster->mode = CELL{kRasterMode, 0};
    kv::device::beginRaster(context, raster->corners, raster->counts, &raster->precision, direct,
                            &raster->mode);
}

int32_t sendBand(FILTERCONTEXT *context, uintptr_t stream, RasterState *raster, uint32_t rows,
                 const uint8_t *buffer) {
    COORDCELL *c = raster->corners;
    c[3].i = static_cast<int16_t>(c[1].i - static_cast<int32_t>(rows)); // Q.y = P.y - rows
    raster->counts[1].v = static_cast<int16_t>(rows);
    kv::device::sendRasterRows(context, c, raster->counts, &raster->precision, buffer);
    c[1].i = c[5].i = c[3].i; // the next band continues below this one

    Get_Percent_Qelio(stream, context);
    const int32_t code = chk_esc(context);
    if (code != 0 && code != KUVET_STATUS_CANCELLED)
        qelgen_error(context, code, 0, nullptr);
    return code;
}

bool readStoredRow(uintptr_t stream, const StoredRows &rows, uint8_t *dest) {
    if (!skip(stream, rows.leadBytes))
        return cutShort(stream);
    if (rows.keptBytes > 0 && qelRead(stream, dest, static_cast<int32_t>(rows.keptBytes)) !=
                                  static_cast<int32_t>(rows.keptBytes))
        return cutShort(stream);
    return skip(stream, rows.skipBytes) || cutShort(stream);
}

bool seekPlaneRow(uintptr_t stream, int64_t rasterStart, const StoredRows &rows, uint32_t plane,
                  uint32_t row) {
    const int64_t offset =
        rasterStart + (int64_t{plane} * rows.height + row) * int64_t{rows.bytesPerLine};
    if (rasterStart < 0 || offset > kMaxStreamOffset ||
        qelSeek(stream, static_cast<int32_t>(offset), QEL_SEEK_SET) == -1)
        return cutShort(stream);
    return true;
}

namespace {

// One band of chunky rows; false when the data ended (the row met there is
// still converted from what arrived).
bool readChunkyBand(uintptr_t stream, const StoredRows &rows, uint32_t bandRows, uint32_t outputRow,
                    const RowConversion &conversion, BandBuffers &buffers) {
    uint8_t *out = buffers.band;
    for (uint32_t r = 0; r < bandRows; ++r, out += outputRow) {
        if (conversion.readsInPlace()) {
            if (!readStoredRow(stream, rows, out))
                return false;
            continue;
        }
        const bool complete = readStoredRow(stream, rows, buffers.line);
        conversion.convertRow(buffers, out);
        if (!complete)
            return false;
    }
    return true;
}

// One band of an XY dump, plane by plane, the first plane most significant;
// false when the data ended (the row met there is still merged from what
// arrived, and the band converted).
bool readPlaneBand(uintptr_t stream, const StoredRows &rows, int64_t rasterStart, uint32_t firstRow,
                   uint32_t bandRows, const RowConversion &conversion, BandBuffers &buffers) {
    conversion.beginPlaneBand(buffers, bandRows);
    bool complete = true;
    for (uint32_t p = 0; p < rows.planes && complete; ++p) {
        complete = seekPlaneRow(stream, rasterStart, rows, p, firstRow);
        for (uint32_t r = 0; r < bandRows && complete; ++r) {
            complete = readStoredRow(stream, rows, buffers.line);
            unpackBitRow(buffers.line, rows.keptBytes, rows, buffers.plane);
            conversion.mergePlaneRow(buffers, p, r);
        }
    }
    conversion.endPlaneBand(buffers, bandRows);
    return complete;
}

// The reason for a raster whose data ended, from the file's size measured
// before the raster (nFileSize; 0 or less when the input could not say).
int32_t rasterCutShort(const FILTERCONTEXT *context) {
    if (context->nFileSize > 0)
        return kv::failWith(KUVET_REASON_DATA_SHORT, KUVET_STATUS_FAILED, 0,
                            "the file ends inside the raster, after %d bytes",
                            static_cast<int>(context->nFileSize));
    return kv::failWith(KUVET_REASON_DATA_SHORT, KUVET_STATUS_FAILED, 0,
                        "the input ends inside the raster");
}

int32_t sendBands(FILTERCONTEXT *context, uintptr_t stream, RasterState *raster,
                  const StoredRows &rows, const RasterPlan &plan, const RowConversion &conversion,
                  BandBuffers &buffers) {
    const int64_t rasterStart = qelSeek(stream, 0, QEL_SEEK_CUR);
    uint32_t firstRow = 0;
    for (uint32_t band = 0; band < plan.bands.bandCount; ++band) {
        const uint32_t bandRows = rowsOfBand(plan.bands, band);
        const bool complete =
            rows.planes == 1
                ? readChunkyBand(stream, rows, bandRows, plan.outputRow, conversion, buffers)
                : readPlaneBand(stream, rows, rasterStart, firstRow, bandRows, conversion, buffers);
        firstRow += bandRows;
        // A band cut short is still sent; a code of the poll wins over -1.
        const int32_t code = sendBand(context, stream, raster, bandRows, buffers.band);
        if (code != 0)
            return code;
        if (!complete)
            return rasterCutShort(context);
    }
    return 0;
}

} // namespace

bool BandBuffers::allocate(const StoredRows &rows, uint32_t bytes, bool withLine,
                           uint32_t valueCount) {
    bandBytes = bytes;
    band = static_cast<uint8_t *>(memalloc(bandBytes));
    if (withLine)
        line = static_cast<uint8_t *>(memalloc(rows.keptBytes));
    if (rows.planes > 1)
        plane = static_cast<uint8_t *>(memalloc((rows.width + 7) / 8));
    if (valueCount > 0)
        values = static_cast<uint32_t *>(memalloc(valueCount * 4));
    return band != nullptr && (!withLine || line != nullptr) &&
           (rows.planes == 1 || plane != nullptr) && (valueCount == 0 || values != nullptr);
}

BandBuffers::~BandBuffers() {
    if_free(reinterpret_cast<void **>(&band));
    if_free(reinterpret_cast<void **>(&line));
    if_free(reinterpret_cast<void **>(&plane));
    if_free(reinterpret_cast<void **>(&values));
}

int32_t decodeRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER &header,
                     const StoredRows &rows, const RasterPlan &plan, RowConversion &conversion) {
    RasterState raster;
    beginRaster(context, &raster, &header, plan.outputBits, plan.direct);
    int32_t status = 0;
    if (rows.width > 0 && plan.bands.bandCount > 0) { // no pixels, no band
        BandBuffers buffers;
        status = conversion.prepare(stream, plan.bands.rowsPerBand, buffers)
                     ? sendBands(context, stream, &raster, rows, plan, conversion, buffers)
                     : KUVET_STATUS_FAILED;
    }
    if (status == 0 || plan.endsAfterFailure)
        kv::device::endRaster(context);
    return status;
}

} // namespace kv::xwd
