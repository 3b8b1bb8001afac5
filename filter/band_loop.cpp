// Bands of stored rows to the driver, through a decoder's row conversion.
#include "filter/band.h"

#include "device/picture.h"
#include "filter/row_unpack.h"
#include "port/last_reason.h"

#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/status.h>
#include <kuvet/stream.h>

namespace kv::xwd {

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
