#include "driver/png_encoder.h"

#include "driver/palette_order.h"
#include "driver/png_effort.h"
#include "driver/png_filter_trial.h"

#include <kuvet/driver.h>

#include <new>

namespace vordel {
namespace {

// A palette is filtered only when that is at least 5% smaller on the
// trial's blocks: desk at effort 3 took filters on a near tie and grew
// from 126,549 to 130,904 bytes.
constexpr int kFilteredPaletteMargin = 5;

} // namespace

PngEncoder::~PngEncoder() {
    delete layout_;
}

int16_t PngEncoder::begin(const RasterShape &shape, const Palette &palette) {
    shape_ = shape;
    layout_ = new (std::nothrow) PngLayout;
    if (layout_ == nullptr)
        return DRV_ERR_NO_MEMORY;
    return stage_.begin(shape, palette, options_.reduce);
}

// From the last row on the filter asks the host no more, so the driver's
// compression reports to it: a picture held until its last row showed it
// needs RGB (its 257th colour there) writes all it held from that row.
int16_t PngEncoder::writeRow(const uint8_t *row) {
    if (++rowsGiven_ == shape_.rows)
        stream_.reportTo(host_);
    return stage_.writeRow(row);
}

// The form is known: the PNG's layout follows from it, and for a picture
// held by its colours the filters may be measured on the rows in memory.
int16_t PngEncoder::start(const Reduction &reduction) {
    *layout_ = pngLayoutFor(reduction, shape_);
    int16_t status = 0;
    if (stage_.heldRowsInMemory() > 0) {
        status = choosePaletteOrder(reduction);
        if (status == 0)
            status = chooseFilters();
    }
    if (status != 0)
        return status;
    return stream_.begin(*layout_, pngDeflatePlan(*layout_, options_.effort, options_.level),
                         options_.threads);
}

int16_t PngEncoder::row(const uint8_t *packed) {
    return stream_.row(packed);
}

void PngEncoder::packHeldRow(void *self, int row, uint8_t *out) {
    static_cast<const PngEncoder *>(self)->stage_.packHeldRow(row, out);
}

// A held palette of 8 bits is tried in the order its rows first use its
// entries, where the effort compares candidates at all (palette_order.h);
// `reduction` is the stage's, which the renumbering changes.
int16_t PngEncoder::choosePaletteOrder(const Reduction &reduction) {
    if (layout_->header.colourType != kPngPalette || layout_->header.bitDepth != 8)
        return 0;
    const DeflatePlan plan = pngDeflatePlan(*layout_, options_.effort, options_.level);
    if (!plan.compare)
        return 0;
    const PaletteOrderResult trial =
        vordel::choosePaletteOrder(layout_->rowBytes, stage_.heldRowsInMemory(),
                                   layout_->paletteSize, packHeldRow, this, plan.match);
    if (!trial.ok)
        return DRV_ERR_NO_MEMORY;
    if (trial.renumber) {
        stage_.renumberPalette(trial.newIndex);
        *layout_ = pngLayoutFor(reduction, shape_);
    }
    return 0;
}

// A held picture of whole bytes a sample (8-bit grey and palettes) is
// measured with and without the row filters first, where the effort
// compares candidates at all: grey screens compress better unfiltered,
// palettes of gradients better filtered (tile_gradient, a 64-pixel
// gradient tiled over a screen, at effort 8: 7,190 -> 5,955 bytes).
int16_t PngEncoder::chooseFilters() {
    if (layout_->header.bitDepth != 8 || layout_->header.colourType == kPngRgb)
        return 0;
    PngLayout filtered = *layout_;
    filtered.filters = RowFilters::Adaptive;
    const DeflatePlan plan = pngDeflatePlan(filtered, options_.effort, options_.level);
    if (!plan.compare)
        return 0;
    const FilterTrialResult trial =
        chooseRowFilters(layout_->rowBytes, layout_->bytesPerPixel, stage_.heldRowsInMemory(),
                         packHeldRow, this, plan.match, layout_->filters,
                         layout_->filters == RowFilters::None ? kFilteredPaletteMargin : 0);
    if (!trial.ok)
        return DRV_ERR_NO_MEMORY;
    layout_->filters = trial.filters;
    return 0;
}

int16_t PngEncoder::finish() {
    stream_.reportTo(host_); // the filter's polls between bands are over
    const int16_t status = stage_.finish();
    if (status != 0)
        return status;
    return stream_.started() ? stream_.finish() : int16_t(DRV_ERR_NO_MEMORY);
}

} // namespace vordel
