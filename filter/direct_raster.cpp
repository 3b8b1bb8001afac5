// True- and direct-colour rasters.  Stored rows are read whole into a line
// buffer, turned into pixel values (bits_per_pixel / 8 bytes in byte_order,
// or assembled from the planes of an XY dump) and converted by the masks
// into the band buffer.
#include "filter/raster.h"

#include "device/picture.h"
#include "filter/colormap.h"
#include "filter/raster_band.h"
#include "filter/row_unpack.h"
#include "filter/true_color.h"

#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <cstring>

namespace kv::xwd {

namespace {

struct DirectBuffers {
    uint8_t *band = nullptr;    // rows per band RGB output rows
    uint8_t *line = nullptr;    // one stored row
    uint32_t *values = nullptr; // pixel values: one row, or a band's rows for XY dumps
    uint8_t *plane = nullptr;   // one plane row, most significant bit first
    uint8_t *entries = nullptr; // DirectColor colour map, in file order
    TRUECOLORMAP map{};

    bool Allocate(const XWDHEADER &h, const StoredRows &rows, const EvenBands &plan,
                  uint32_t outputRow) {
        band = static_cast<uint8_t *>(memalloc(plan.rowsPerBand * outputRow));
        line = static_cast<uint8_t *>(memalloc(rows.keptBytes));
        const uint32_t valueRows = rows.planes > 1 ? plan.rowsPerBand : 1;
        values = static_cast<uint32_t *>(memalloc(valueRows * rows.width * 4));
        if (rows.planes > 1)
            plane = static_cast<uint8_t *>(memalloc((rows.width + 7) / 8));
        if (h.visual_class == kDirectColor && h.ncolors > 0)
            entries = static_cast<uint8_t *>(memalloc(h.ncolors * 3));
        return band != nullptr && line != nullptr && values != nullptr &&
               (rows.planes == 1 || plane != nullptr) &&
               (entries != nullptr || h.visual_class != kDirectColor || h.ncolors == 0);
    }

    ~DirectBuffers() {
        FreeTrueColorMap(&map);
        if_free(reinterpret_cast<void **>(&band));
        if_free(reinterpret_cast<void **>(&line));
        if_free(reinterpret_cast<void **>(&values));
        if_free(reinterpret_cast<void **>(&plane));
        if_free(reinterpret_cast<void **>(&entries));
    }
};

// One band of chunky rows; false when the data ended (the row met there is
// still converted from what arrived).
bool ReadChunkyBand(uintptr_t stream, const StoredRows &rows, uint32_t bandRows, uint32_t outputRow,
                    DirectBuffers &b) {
    for (uint32_t r = 0; r < bandRows; ++r) {
        const bool complete = ReadStoredRow(stream, rows, b.line);
        ReadPixelValues(b.line, rows.keptBytes, rows, b.values);
        ConvertPixels(b.map, b.values, rows.width, b.band + r * outputRow);
        if (!complete)
            return false;
    }
    return true;
}

// One band of an XY dump: the pixel values are assembled from every plane
// first, then converted.
bool ReadPlaneBand(uintptr_t stream, const StoredRows &rows, int64_t rasterStart, uint32_t firstRow,
                   uint32_t bandRows, uint32_t outputRow, DirectBuffers &b) {
    std::memset(b.values, 0, sizeof(uint32_t) * rows.width * bandRows);
    bool complete = true;
    for (uint32_t p = 0; p < rows.planes && complete; ++p) {
        complete = SeekPlaneRow(stream, rasterStart, rows, p, firstRow);
        for (uint32_t r = 0; r < bandRows && complete; ++r) {
            complete = ReadStoredRow(stream, rows, b.line);
            UnpackBitRow(b.line, rows.keptBytes, rows, b.plane);
            MergePlaneIntoValues(b.plane, rows.width, p, rows.depth, b.values + r * rows.width);
        }
    }
    for (uint32_t r = 0; r < bandRows; ++r)
        ConvertPixels(b.map, b.values + r * rows.width, rows.width, b.band + r * outputRow);
    return complete;
}

} // namespace

int32_t ReadDirectRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header) {
    RASTERSTATE raster;
    BeginRaster(context, &raster, header, kDirectOutputBits, true);

    const StoredRows rows = DescribeStoredRows(*header);
    if (rows.width == 0 || rows.height == 0) { // no pixels, no band
        kv::device::endRaster(context);
        return 0;
    }
    const uint32_t outputRow = OutputRowBytes(rows.width, kDirectOutputBits);
    const uint64_t storedLine = uint64_t{header->bytes_per_line} * rows.planes;
    const EvenBands plan = PlanEvenBands(rows.height, RowsPerBand(storedLine, outputRow));

    DirectBuffers b;
    if (!b.Allocate(*header, rows, plan, outputRow))
        return KUVET_STATUS_FAILED;
    if (b.entries != nullptr && ReadDirectColorEntries(stream, header, b.entries) != 0)
        return KUVET_STATUS_FAILED;
    if (!InitTrueColorMap(&b.map, *header, b.entries, header->ncolors))
        return KUVET_STATUS_FAILED;

    const int64_t rasterStart = qelSeek(stream, 0, QEL_SEEK_CUR);
    uint32_t firstRow = 0;
    for (uint32_t band = 0; band < plan.bandCount; ++band) {
        const uint32_t bandRows = EvenBandRows(plan, band);
        const bool complete =
            rows.planes == 1
                ? ReadChunkyBand(stream, rows, bandRows, outputRow, b)
                : ReadPlaneBand(stream, rows, rasterStart, firstRow, bandRows, outputRow, b);
        firstRow += bandRows;
        // A raster cut short is sent up to its band, then fails; a code of
        // the poll wins over -1.
        const int32_t code = SendBand(context, stream, &raster, bandRows, b.band);
        if (code != 0)
            return code;
        if (!complete)
            return KUVET_STATUS_FAILED;
    }
    kv::device::endRaster(context);
    return 0;
}

} // namespace kv::xwd
