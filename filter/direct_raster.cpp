// True- and direct-colour rasters.  Stored rows are read whole into a line
// buffer, turned into pixel values (bits_per_pixel / 8 bytes in byte_order,
// or assembled from the planes of an XY dump) and converted by the masks
// into R, G, B output rows.
#include "filter/raster.h"

#include "filter/band_loop.h"
#include "filter/colormap.h"
#include "filter/row_unpack.h"
#include "filter/true_color.h"
#include "filter/visual_class.h"

#include <kuvet/memory.h>

#include <bit>
#include <cstring>
#include <initializer_list>

namespace kv::xwd {

namespace {

// A map with an entry for every value of every component (a 5-6-5 picture
// needs 64), as xwd writes a TrueColor screen's colormap.
bool coversEveryComponent(const XWDHEADER &h) {
    for (uint32_t mask : {h.red_mask, h.green_mask, h.blue_mask}) {
        const uint32_t bits = mask == 0 ? 0 : 32 - std::countl_zero(mask) - std::countr_zero(mask);
        if (bits > kMaxTableBits || h.ncolors < (1u << bits))
            return false;
    }
    return true;
}

class DirectConversion final : public RowConversion {
  public:
    DirectConversion(const XWDHEADER &header, const StoredRows &rows, uint32_t outputRow)
        : header_(header), rows_(rows), outputRow_(outputRow) {}
    ~DirectConversion() {
        freeTrueColorMap(&map_);
        if_free(reinterpret_cast<void **>(&entries_));
    }

    bool prepare(uintptr_t stream, uint32_t rowsPerBand, BandBuffers &buffers) override {
        // XY dumps assemble a band's values before converting them; chunky
        // rows one row's.
        const uint32_t valueRows = rows_.planes > 1 ? rowsPerBand : 1;
        if (!buffers.allocate(rows_, rowsPerBand * outputRow_, true, valueRows * rows_.width))
            return false;
        const ColorMapUse use = colorMapUseOf(header_.visual_class);
        const bool maybeTable =
            use == ColorMapUse::kComponentTable ||
            (use == ColorMapUse::kComponentTableIfReal && coversEveryComponent(header_));
        if (maybeTable && header_.ncolors > 0) {
            entries_ = static_cast<uint8_t *>(memalloc(header_.ncolors * 3));
            bool flagged = false;
            if (entries_ == nullptr ||
                readDirectColorEntries(stream, &header_, entries_, &flagged) != 0)
                return false;
            if (use == ColorMapUse::kComponentTableIfReal && !flagged)
                if_free(reinterpret_cast<void **>(&entries_)); // Xvfb's zeros: scale instead
        }
        return initTrueColorMap(&map_, header_, entries_, header_.ncolors);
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
    uint8_t *entries_ = nullptr; // DirectColor colour map, in file order
    TrueColorMap map_{};
};

} // namespace

int32_t readDirectRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header) {
    const StoredRows rows = describeStoredRows(*header);
    RasterPlan plan{};
    plan.outputBits = kDirectOutputBits;
    plan.direct = true;
    plan.outputRow = outputRowBytes(rows.width, kDirectOutputBits);
    const uint64_t storedLine = uint64_t{header->bytes_per_line} * rows.planes;
    plan.bands = planEvenBands(rows.height, rowsPerBand(storedLine, plan.outputRow));
    plan.endsAfterFailure = false; // ended only after its last band
    DirectConversion conversion(*header, rows, plan.outputRow);
    return decodeRaster(context, stream, *header, rows, plan, conversion);
}

} // namespace kv::xwd
