/*
 * Holds a picture's rows until its smallest form is known, then sends them on in that form.
 * course_ decides what writeRow() does with a row and whether finish() has anything left to send.
 * start() reaches the next stage once, before the first row, and *reduction_ stays the shared
 * description that later packing reads, including changes made through renumberPalette().
 */
#include "driver/reduction_stage.h"

#include <kuvet/driver.h>

#include <new>
#include <stdlib.h>
#include <string.h>

namespace vordel {

ReductionStage::~ReductionStage() {
    delete reduction_;
    delete census_;
    free(values_);
    free(packed_);
}

int16_t ReductionStage::start(const Reduction &reduction) {
    *reduction_ = reduction;
    started_ = true;
    return next_.start(*reduction_);
}

int16_t ReductionStage::begin(const RasterShape &shape, const Palette &palette, bool reduce) {
    shape_ = shape;
    palette_ = palette;
    reduction_ = new (std::nothrow) Reduction;
    values_ = static_cast<uint8_t *>(malloc(size_t(shape.columns)));
    // Three bytes a pixel fit the widest form, RGB; palette and grey rows need at most one.
    packed_ = static_cast<uint8_t *>(malloc(size_t(shape.columns) * 3));
    if (reduction_ == nullptr || values_ == nullptr || packed_ == nullptr)
        return DRV_ERR_NO_MEMORY;
    // course_ is still Streaming, so rows pass straight through and finish() sends nothing.
    if (!reduce)
        return start(reductionAsItCame(shape, palette));
    if (shape.indexed) {
        course_ = Course::HoldingIndices;
        return held_.begin(shape.rowBytes, shape.rows) ? 0 : DRV_ERR_NO_MEMORY;
    }
    course_ = Course::HoldingColours;
    census_ = new (std::nothrow) ColourCensus;
    // RGB rows are held as census numbers, one byte a pixel, a third of their size.
    if (census_ == nullptr || !held_.begin(size_t(shape.columns), shape.rows))
        return DRV_ERR_NO_MEMORY;
    return 0;
}

int16_t ReductionStage::writeRow(const uint8_t *row) {
    switch (course_) {
    case Course::HoldingIndices:
        return holdIndices(row);
    case Course::HoldingColours:
        return holdColours(row);
    case Course::Streaming:
        break;
    }
    return next_.row(row);
}

int16_t ReductionStage::holdIndices(const uint8_t *row) {
    // Unpacked only to mark the entries used; the row is held in its packed form.
    unpackIndices(row, shape_.bits, shape_.columns, values_);
    for (int x = 0; x < shape_.columns; ++x)
        used_[values_[x]] = true;
    return held_.append(row);
}

int16_t ReductionStage::holdColours(const uint8_t *row) {
    if (census_->numberRow(row, shape_.columns, values_))
        return held_.append(values_);
    // This row did not fit the census and was not appended, so it is handed along to be sent after
    // the held ones.
    return streamAsRgb(row);
}

// The 257th colour: the rows held so far go on as RGB, then this one, and
// every later row streams as it comes.
int16_t ReductionStage::streamAsRgb(const uint8_t *row) {
    // deciding_ stays false on this path, so heldRowsInMemory() answers 0 during start().
    course_ = Course::Streaming;
    int16_t status = start(reductionAsItCame(shape_, palette_));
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
        status = next_.row(packed_);
    }
    held_.release();
    // The row that ended the holding goes last, which keeps the picture's order; it is already
    // RGB.
    return status != 0 ? status : next_.row(row);
}

int ReductionStage::heldRowsInMemory() const {
    return deciding_ ? held_.rowsInMemory() : 0;
}

// Held indices are packed at the raster's own depth; values_ is free while
// start() runs.
void ReductionStage::packHeldRow(int row, uint8_t *out) const {
    const uint8_t *values = held_.rowInMemory(row);
    if (course_ == Course::HoldingIndices) {
        unpackIndices(values, shape_.bits, shape_.columns, values_);
        values = values_;
    }
    packSamples(*reduction_, values, shape_.columns, out);
}

void ReductionStage::renumberPalette(const uint8_t newIndex[256]) {
    Reduction &r = *reduction_;
    // A second table is needed because moving entries in place would overwrite some not yet moved.
    // newIndex must be a permutation of the palette's entries: with {2, 0, 1}, old entry 0 moves
    // to slot 2, and values that mapped to 0 now map to 2, so pixels keep their colours.
    uint8_t palette[256][3] = {};
    for (int i = 0; i < r.paletteSize; ++i)
        memcpy(palette[newIndex[i]], r.palette[i], 3);
    memcpy(r.palette, palette, sizeof palette);
    for (uint8_t &sample : r.sample)
        sample = newIndex[sample];
}

// The last row is in: the form is known, and the held rows go on in it.
int16_t ReductionStage::sendHeld() {
    const bool indices = course_ == Course::HoldingIndices;
    // Opens the window in which the next stage may look at held rows; it closes as soon as start()
    // returns, before reading begins.
    deciding_ = true;
    int16_t status = start(indices ? reductionForUsedEntries(shape_, palette_, used_)
                                   : reductionForCensus(shape_, *census_));
    deciding_ = false;
    if (status == 0)
        status = held_.startReading();
    for (int r = 0; status == 0 && r < held_.rows(); ++r) {
        const uint8_t *row = held_.next();
        if (row == nullptr)
            return DRV_ERR_WRITE;
        // Held indices are still packed at the raster's depth, while census numbers are already
        // one a byte as packSamples() takes them.
        if (indices) {
            unpackIndices(row, shape_.bits, shape_.columns, values_);
            row = values_;
        }
        // Packed only now, after start(), so that a renumbered palette is reflected in the
        // samples.
        packSamples(*reduction_, row, shape_.columns, packed_);
        status = next_.row(packed_);
    }
    held_.release();
    return status;
}

int16_t ReductionStage::finish() {
    return course_ == Course::Streaming ? 0 : sendHeld();
}

} // namespace vordel
