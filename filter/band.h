// A raster's bands, the one primitive both decoders send: the raster begun
// once with its corners and counts, then band after band of stored rows
// read, turned into output rows by the decoder's row conversion and sent,
// each band followed by a progress update and a poll of the host and the
// driver, then ended.  The decoders differ only in that conversion, in
// their bands (fixed or even) and in whether a raster that failed is still
// ended.  All of it is filter/band.cpp.
#ifndef KUVET_FILTER_BAND_H
#define KUVET_FILTER_BAND_H

#include "filter/header.h"
#include "filter/raster.h"

#include <kuvet/driver.h>
#include <kuvet/types.h>

#include <cstdint>

namespace kv::xwd {

// How a raster is cut into bands.

// A band buffer holds at most this many bytes of rows (but always one row).
inline constexpr uint32_t kBandBytes = 32512;

// Rows per band: as many as kBandBytes hold of the longer of the stored and
// the output row, and never fewer than one.
uint32_t rowsPerBand(uint64_t storedLine, uint32_t outputRow);

// The bands of a raster: every band but the last has bandRows rows; a
// non-zero lastRows is the size of the last.  rowsPerBand sizes the buffers.
struct BandPlan {
    uint32_t rowsPerBand;
    uint32_t bandCount;
    uint32_t bandRows;
    uint32_t lastRows;
};
// The indexed decoder's bands: rowsPerBand rows each, the rest in the last.
BandPlan planFixedBands(uint32_t height, uint32_t rowsPerBand);
// The true-colour decoder's bands: as few as rowsPerBand allows, all of about
// the same size.
BandPlan planEvenBands(uint32_t height, uint32_t rowsPerBand);
// Rows of band b (0-based) of a plan.
uint32_t rowsOfBand(const BandPlan &plan, uint32_t band);

// Sending one band, and reading the stored rows of one.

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

// The loop over the bands, with what each decoder brings to it.

// The buffers of one raster, allocated zero-filled and freed with it.
struct BandBuffers {
    uint8_t *band = nullptr;    // the output rows of a band, outputRow bytes apart
    uint8_t *line = nullptr;    // one stored row, unless rows are read into the band
    uint8_t *plane = nullptr;   // XY dumps: one plane row, most significant bit first
    uint32_t *values = nullptr; // pixel values before conversion, for a decoder that needs them
    uint32_t bandBytes = 0;

    // The band of bandBytes, the line when withLine, a plane row for XY dumps
    // and valueCount pixel values (none for 0); false when any is missing.
    bool allocate(const StoredRows &rows, uint32_t bandBytes, bool withLine, uint32_t valueCount);
    ~BandBuffers();
};

// What a decoder does to the stored rows on their way to the band.
class RowConversion {
  public:
    // Allocates the buffers for bands of rowsPerBand rows and whatever else
    // the conversion needs (a colour map); false when memory or the data
    // fails.
    virtual bool prepare(uintptr_t stream, uint32_t rowsPerBand, BandBuffers &buffers) = 0;
    // Chunky rows that go out as stored are read straight into the band.
    virtual bool readsInPlace() const { return false; }
    // A chunky stored row (in buffers.line, complete or cut short) to an
    // output row.
    virtual void convertRow(BandBuffers &buffers, uint8_t *out) const = 0;
    // XY dumps: clears what the planes of a band of `rows` rows merge into,
    // merges one plane row (in buffers.plane) into row r of the band, and
    // turns the merged rows into output rows once every plane is in.
    virtual void beginPlaneBand(BandBuffers &buffers, uint32_t rows) const = 0;
    virtual void mergePlaneRow(BandBuffers &buffers, uint32_t plane, uint32_t r) const = 0;
    virtual void endPlaneBand(BandBuffers &, uint32_t) const {}

  protected:
    ~RowConversion() = default;
};

// How a decoder sends its raster.
struct RasterPlan {
    uint32_t outputBits; // precision of the rows sent
    bool direct;         // R, G, B rows rather than colour-table indexes
    uint32_t outputRow;  // bytes of one output row in the band
    BandPlan bands;
    bool endsAfterFailure; // a raster that failed or was stopped is still ended
};

// Sends the raster, the stream standing at its first byte: 0, -1 (no memory,
// or the data ended inside the raster: after the band in which the end was
// met), 61 (the host stopped it) or a driver error.  A raster without pixels
// is begun and ended with no band.
int32_t decodeRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER &header,
                     const StoredRows &rows, const RasterPlan &plan, RowConversion &conversion);

} // namespace kv::xwd

#endif
