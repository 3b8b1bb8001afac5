// True- and direct-colour rasters.  Stored rows are read whole into a line
// buffer, turned into pixel values (bits_per_pixel / 8 bytes in byte_order,
// or assembled from the planes of an XY dump) and converted by the masks
// into R, G, B output rows.
#include "filter/raster.h"

#include "filter/band.h"
#include "filter/colormap.h"
#include "filter/row_unpack.h"
#include "filter/true_color.h"

#include <cstring>

namespace kv::xwd {

namespace {

class DirectConversion final : public RowConversion {
  public:
    DirectConversion(const XWDHEADER &header, const StoredRows &rows, uint32_t outputRow,
                     const DirectColorMap *entries)
        : header_(header), rows_(rows), outputRow_(outputRow), entries_(entries) {}
    ~DirectConversion() { freeTrueColorMap(&map_); }

    bool prepare(uintptr_t, uint32_t rowsPerBand, BandBuffers &buffers) override {
        // XY dumps assemble a band's values before converting them; chunky
        // rows one row's.
        const uint32_t valueRows = rows_.planes > 1 ? rowsPerBand : 1;
        if (!buffers.allocate(rows_, rowsPerBand * outputRow_, true, valueRows * rows_.width))
            return false;
        const bool table = entries_ != nullptr && entries_->triples != nullptr;
        return initTrueColorMap(&map_, header_, table ? entries_->triples : nullptr,
                                table ? entries_->count : 0);
    }
    void convertRow(BandBuffers &buffers, uint8_t *out) const override {
        readPixelValues(buffers.line, rows_.keptBytes, rows_, buffers.values);
        convertPixels(map_, buffers.values, rows_.width, out);
    }
    void beginPlaneBand(BandBuffers &buffers, uint32_t rows) const override {
        std::memset(buffers.values, 0, sizeof(uint32_t) * rows_.width * rows);
    }
    void mergePlaneRow(BandBuffers &buffers, uint32_t plane, uint32_t r) const override {
        mergePlaneIntoValues(buffers.plane, rows_.width, plane, rows_.depth,
                             buffers.values + r * rows_.width);
    }
    void endPlaneBand(BandBuffers &buffers, uint32_t rows) const override {
        for (uint32_t r = 0; r < rows; ++r)
            convertPixels(map_, buffers.values + r * rows_.width, rows_.width,
                          buffers.band + r * outputRow_);
    }

  private:
    const XWDHEADER &header_;
    const StoredRows &rows_;
    uint32_t outputRow_;
    const DirectColorMap *entries_; // read with the colour map; null or empty: masks scale
    TrueColorMap map_{};
};

} // namespace

int32_t readDirectRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header,
                         const DirectColorMap *entries) {
    const StoredRows rows = describeStoredRows(*header);
    RasterPlan plan{};
    plan.outputBits = kDirectOutputBits;
    plan.direct = true;
    plan.outputRow = outputRowBytes(rows.width, kDirectOutputBits);
    const uint64_t storedLine = uint64_t{header->bytes_per_line} * rows.planes;
    plan.bands = planEvenBands(rows.height, rowsPerBand(storedLine, plan.outputRow));
    plan.endsAfterFailure = false; // ended only after its last band
    DirectConversion conversion(*header, rows, plan.outputRow, entries);
    return decodeRaster(context, stream, *header, rows, plan, conversion);
}

} // namespace kv::xwd
