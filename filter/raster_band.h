// One raster primitive as both decoders send it: begun once with the whole
// raster's corners and counts, then band after band of rows, each followed
// by a progress update and a poll of the host and the driver.
#ifndef KUVET_FILTER_RASTER_BAND_H
#define KUVET_FILTER_RASTER_BAND_H

#include "filter/raster.h"

#include <kuvet/driver.h>
#include <kuvet/types.h>

#include <cstdint>

namespace kv::xwd {

struct RasterState {
    COORDCELL corners[6]; // P, Q, R
    CELL counts[2];       // columns, rows (of the raster, then of each band)
    CELL precision;       // minus the bits per pixel of the rows sent
    CELL mode;
};

// Corners and counts of the whole raster; the raster begun with them (it is
// ended with kv::device::endRaster).
void beginRaster(FILTERCONTEXT *context, RasterState *raster, const XWDHEADER *header,
                 uint32_t bits, bool direct);

// Sends `rows` rows of `buffer` as the next band below the previous one,
// then updates the progress and polls.  Returns the poll's code: 0 to go on,
// 61 when the host stopped the import, or a driver error (reported here).
int32_t sendBand(FILTERCONTEXT *context, uintptr_t stream, RasterState *raster, uint32_t rows,
                 const uint8_t *buffer);

// Reads one stored row's kept bytes into dest, skipping what lies around
// them.  False when the data ends first (dest then holds what arrived).
bool readStoredRow(uintptr_t stream, const StoredRows &rows, uint8_t *dest);

// Seeks to row `row` of bit plane `plane` of a raster starting at
// rasterStart.  False when that lies beyond what a stream can address.
bool seekPlaneRow(uintptr_t stream, int64_t rasterStart, const StoredRows &rows, uint32_t plane,
                  uint32_t row);

} // namespace kv::xwd

#endif
