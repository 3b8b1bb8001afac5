#include "driver/png_encoder.h"

#include "driver/png_effort.h"
#include "driver/png_filter_trial.h"

#include <kuvet/driver.h>

#include <new>

namespace vordel {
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
    const int16_t status = stage_.heldRowsInMemory() > 0 ? chooseFilters() : 0;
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

// A held picture whose filters would be chosen row by row (8-bit grey)
// is measured with and without them first, where the effort compares
// candidates at all.
int16_t PngEncoder::chooseFilters() {
    if (layout_->filters != RowFilters::Adaptive)
        return 0;
    const DeflatePlan plan = pngDeflatePlan(*layout_, options_.effort, options_.level);
    if (!plan.compare)
        return 0;
    const FilterTrialResult trial =
        chooseRowFilters(layout_->rowBytes, layout_->bytesPerPixel, stage_.heldRowsInMemory(),
                         packHeldRow, this, plan.match);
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
