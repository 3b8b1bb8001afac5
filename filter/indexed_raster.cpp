// Indexed rasters.  Chunky rows that the driver can take as stored (8-bit
// pixels, and 1-, 4- and 24-bit pixels stored most significant first) are
// read straight into the band buffer; other chunky rows are unpacked from a
// line buffer; XY dumps are merged plane by plane, the first plane most
// significant.
#include "filter/raster.h"

#include "device/picture.h"
#include "filter/raster_band.h"
#include "filter/row_unpack.h"

#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <algorithm>
#include <cstring>

namespace kv::xwd {

namespace {

struct IndexedBuffers {
    uint8_t *band = nullptr;  // rows per band output rows
    uint8_t *line = nullptr;  // one stored row, where rows are not read in place
    uint8_t *plane = nullptr; // one plane row, most significant bit first
    uint32_t bandBytes = 0;

    bool Allocate(const StoredRows &rows, uint32_t perBand, uint32_t outputRow, bool inPlace) {
        // Rows read in place may run past their output row into the next.
        const uint32_t stride =
            inPlace ? std::max((rows.keptBytes + 3) & ~3u, outputRow) : outputRow;
        bandBytes = perBand * stride;
        band = static_cast<uint8_t *>(memalloc(bandBytes));
        if (!inPlace)
            line = static_cast<uint8_t *>(memalloc(rows.keptBytes));
        if (rows.planes > 1)
            plane = static_cast<uint8_t *>(memalloc((rows.width + 7) / 8));
        return band != nullptr && (inPlace || line != nullptr) &&
               (rows.planes == 1 || plane != nullptr);
    }

    ~IndexedBuffers() {
        if_free(reinterpret_cast<void **>(&band));
        if_free(reinterpret_cast<void **>(&line));
        if_free(reinterpret_cast<void **>(&plane));
    }
};

// Reads one band of chunky rows; false when the data ended.
bool ReadChunkyBand(uintptr_t stream, const StoredRows &rows, uint32_t bandRows, uint32_t outputRow,
                    IndexedBuffers &buffers) {
    uint8_t *row = buffers.band;
    for (uint32_t r = 0; r < bandRows; ++r, row += outputRow) {
        if (buffers.line == nullptr) {
            if (!ReadStoredRow(stream, rows, row))
                return false;
            continue;
        }
        const bool complete = ReadStoredRow(stream, rows, buffers.line);
        UnpackIndexedRow(buffers.line, rows.keptBytes, rows, row);
        if (!complete)
            return false;
    }
    return true;
}

// Merges one band of every plane; false when the data ended (the row met
// there is still merged from what arrived).
bool ReadPlaneBand(uintptr_t stream, const StoredRows &rows, int64_t rasterStart, uint32_t firstRow,
                   uint32_t bandRows, uint32_t bits, uint32_t outputRow, IndexedBuffers &buffers) {
    for (uint32_t p = 0; p < rows.planes; ++p) {
        if (!SeekPlaneRow(stream, rasterStart, rows, p, firstRow))
            return false;
        uint8_t *row = buffers.band;
        for (uint32_t r = 0; r < bandRows; ++r, row += outputRow) {
            const bool complete = ReadStoredRow(stream, rows, buffers.line);
            UnpackBitRow(buffers.line, rows.keptBytes, rows, buffers.plane);
            MergePlaneIntoRow(buffers.plane, rows.width, p, rows.depth, bits, row);
            if (!complete)
                return false;
        }
    }
    return true;
}

} // namespace

int32_t ReadIndexedRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header) {
    const uint32_t bits = IndexedOutputBits(*header);
    RASTERSTATE raster;
    BeginRaster(context, &raster, header, bits, false);

    const StoredRows rows = DescribeStoredRows(*header);
    const uint32_t outputRow = OutputRowBytes(rows.width, bits);
    const uint32_t perBand = RowsPerBand(IndexedStoredLine(*header), outputRow);
    const bool inPlace = IndexedRowPassesThrough(rows);
    int32_t status = 0;
    uint32_t rowsLeft = rows.width == 0 ? 0 : rows.height; // no pixels, no band

    IndexedBuffers buffers;
    if (rowsLeft > 0 && !buffers.Allocate(rows, perBand, outputRow, inPlace))
        status = KUVET_STATUS_FAILED;

    const int64_t rasterStart = qelSeek(stream, 0, QEL_SEEK_CUR);
    uint32_t firstRow = 0;
    while (status == 0 && rowsLeft > 0) {
        const uint32_t bandRows = std::min(perBand, rowsLeft);
        const bool complete = rows.planes == 1
                                  ? ReadChunkyBand(stream, rows, bandRows, outputRow, buffers)
                                  : ReadPlaneBand(stream, rows, rasterStart, firstRow, bandRows,
                                                  bits, outputRow, buffers);
        if (!complete)
            status = KUVET_STATUS_FAILED;
        // A cut-short band is still sent; a code of the poll wins over -1.
        const int32_t code = SendBand(context, stream, &raster, bandRows, buffers.band);
        if (code != 0)
            status = code;
        rowsLeft -= bandRows;
        firstRow += bandRows;
        if (rows.planes > 1)
            std::memset(buffers.band, 0, buffers.bandBytes);
    }
    kv::device::endRaster(context);
    return status;
}

} // namespace kv::xwd
