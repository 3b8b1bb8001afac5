// The band loop of both raster decoders: the raster begun once with its
// corners and counts, then band after band of stored rows read, turned into
// output rows by the decoder's row conversion and sent, then ended.  The
// decoders differ only in that conversion, in their bands (fixed or even)
// and in whether a raster that failed is still ended.
#ifndef KUVET_FILTER_BAND_LOOP_H
#define KUVET_FILTER_BAND_LOOP_H

#include "filter/header.h"
#include "filter/raster.h"

#include <kuvet/types.h>

#include <cstdint>

namespace kv::xwd {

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
