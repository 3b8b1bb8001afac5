// Indexed rasters.  Chunky rows that the driver can take as stored (8-bit
// pixels, and 1-, 4- and 24-bit pixels stored most significant first) are
// read straight into the band buffer; other chunky rows are unpacked from a
// line buffer; XY dumps are merged plane by plane into the output rows.
#include "filter/raster.h"

#include "filter/band.h"
#include "filter/row_unpack.h"

#include <algorithm>
#include <cstring>

namespace kv::xwd {

namespace {

class IndexedConversion final : public RowConversion {
  public:
    IndexedConversion(const StoredRows &rows, uint32_t bits, uint32_t outputRow)
        : rows_(rows), bits_(bits), outputRow_(outputRow), inPlace_(indexedRowPassesThrough(rows)) {
    }

    bool prepare(uintptr_t, uint32_t rowsPerBand, BandBuffers &buffers) override {
        // Rows read in place may run past their output row into the next.
        const uint32_t stride =
            inPlace_ ? std::max((rows_.keptBytes + 3) & ~3u, outputRow_) : outputRow_;
        return buffers.allocate(rows_, rowsPerBand * stride, !inPlace_, 0);
    }
    bool readsInPlace() const override { return inPlace_; }
    void convertRow(BandBuffers &buffers, uint8_t *out) const override {
        unpackIndexedRow(buffers.line, rows_.keptBytes, rows_, out);
    }
    void beginPlaneBand(BandBuffers &buffers, uint32_t) const override {
        std::memset(buffers.band, 0, buffers.bandBytes);
    }
    void mergePlaneRow(BandBuffers &buffers, uint32_t plane, uint32_t r) const override {
        mergePlaneIntoRow(buffers.plane, rows_.width, plane, rows_.depth, bits_,
                          buffers.band + r * outputRow_);
    }

  private:
    const StoredRows &rows_;
    uint32_t bits_, outputRow_;
    bool inPlace_;
};

} // namespace

int32_t readIndexedRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header) {
    const StoredRows rows = describeStoredRows(*header);
    RasterPlan plan{};
    plan.outputBits = indexedOutputBits(*header);
    plan.direct = false;
    plan.outputRow = outputRowBytes(rows.width, plan.outputBits);
    plan.bands =
        planFixedBands(rows.height, rowsPerBand(indexedStoredLine(*header), plan.outputRow));
    plan.endsAfterFailure = true;
    IndexedConversion conversion(rows, plan.outputBits, plan.outputRow);
    return decodeRaster(context, stream, *header, rows, plan, conversion);
}

} // namespace kv::xwd
