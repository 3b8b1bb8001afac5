#include "driver/png_encoder.h"

#include "driver/png_effort.h"
#include "driver/png_filter_trial.h"

#include <kuvet/driver.h>

#include <new>
#include <stdlib.h>

namespace vordel {
PngEncoder::~PngEncoder() {
    delete layout_;
    delete census_;
    free(values_);
    free(packed_);
}

int16_t PngEncoder::start(const PngLayout &layout) {
    return stream_.begin(layout, pngDeflatePlan(layout, options_.effort, options_.level),
                         options_.threads);
}

int16_t PngEncoder::begin(const RasterShape &shape, const Palette &palette) {
    shape_ = shape;
    palette_ = palette;
    layout_ = new (std::nothrow) PngLayout;
    values_ = static_cast<uint8_t *>(malloc(size_t(shape.columns)));
    packed_ = static_cast<uint8_t *>(malloc(size_t(shape.columns) * 3));
    if (layout_ == nullptr || values_ == nullptr || packed_ == nullptr)
        return DRV_ERR_NO_MEMORY;
    if (!options_.reduce) {
        *layout_ = layoutAsItCame(shape, palette);
        return start(*layout_);
    }
    if (shape.indexed) {
        course_ = Course::HoldingIndices;
        return held_.begin(shape.rowBytes, shape.rows) ? 0 : DRV_ERR_NO_MEMORY;
    }
    course_ = Course::HoldingColours;
    census_ = new (std::nothrow) ColourCensus;
    if (census_ == nullptr || !held_.begin(size_t(shape.columns), shape.rows))
        return DRV_ERR_NO_MEMORY;
    return 0;
}

int16_t PngEncoder::writeRow(const uint8_t *row) {
    switch (course_) {
    case Course::HoldingIndices:
        return holdIndices(row);
    case Course::HoldingColours:
        return holdColours(row);
    case Course::Streaming:
        break;
    }
    return stream_.row(row);
}

int16_t PngEncoder::holdIndices(const uint8_t *row) {
    unpackIndices(row, shape_.bits, shape_.columns, values_);
    for (int x = 0; x < shape_.columns; ++x)
        used_[values_[x]] = true;
    return held_.append(row);
}

int16_t PngEncoder::holdColours(const uint8_t *row) {
    if (census_->numberRow(row, shape_.columns, values_))
        return held_.append(values_);
    return streamAsRgb(row);
}

// The 257th colour: the rows held so far go out as RGB, then this one, and
// every later row streams as it comes.
int16_t PngEncoder::streamAsRgb(const uint8_t *row) {
    course_ = Course::Streaming;
    *layout_ = layoutAsItCame(shape_, palette_);
    int16_t status = start(*layout_);
    if (status == 0)
        status = held_.startReading();
    const uint8_t(*colours)[3] = census_->colours();
    for (int r = 0; status == 0 && r < held_.rows(); ++r) {
        const uint8_t *numbers = held_.next();
        if (numbers == nullptr)
            return DRV_ERR_WRITE;
        uint8_t *rgb = packed_;
        for (int x = 0; x < shape_.columns; ++x, rgb += 3) {
            rgb[0] = colours[numbers[x]][0];
            rgb[1] = colours[numbers[x]][1];
            rgb[2] = colours[numbers[x]][2];
        }
        status = stream_.row(packed_);
    }
    held_.release();
    return status != 0 ? status : stream_.row(row);
}

void PngEncoder::packHeldRow(void *self, int row, uint8_t *out) {
    const auto *encoder = static_cast<const PngEncoder *>(self);
    packSamples(*encoder->layout_, encoder->held_.rowInMemory(row), encoder->shape_.columns, out);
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
        chooseRowFilters(layout_->rowBytes, layout_->bytesPerPixel, held_.rowsInMemory(),
                         packHeldRow, this, plan.match);
    if (!trial.ok)
        return DRV_ERR_NO_MEMORY;
    layout_->filters = trial.filters;
    return 0;
}

// The last row is in: the layout is known, and the held rows go out in it.
int16_t PngEncoder::writeHeld() {
    const bool indices = course_ == Course::HoldingIndices;
    *layout_ =
        indices ? layoutForUsedEntries(shape_, palette_, used_) : layoutForCensus(shape_, *census_);
    int16_t status = indices ? 0 : chooseFilters();
    if (status == 0)
        status = start(*layout_);
    if (status == 0)
        status = held_.startReading();
    for (int r = 0; status == 0 && r < held_.rows(); ++r) {
        const uint8_t *row = held_.next();
        if (row == nullptr)
            return DRV_ERR_WRITE;
        if (indices) {
            unpackIndices(row, shape_.bits, shape_.columns, values_);
            row = values_;
        }
        packSamples(*layout_, row, shape_.columns, packed_);
        status = stream_.row(packed_);
    }
    held_.release();
    return status;
}

int16_t PngEncoder::finish() {
    if (course_ != Course::Streaming) {
        const int16_t status = writeHeld();
        if (status != 0)
            return status;
    }
    return stream_.started() ? stream_.finish() : int16_t(DRV_ERR_NO_MEMORY);
}

} // namespace vordel
