#include "driver/png_encoder.h"

#include <kuvet/driver.h>

#include <new>
#include <sched.h>
#include <stdlib.h>
#include <zlib.h>

namespace vordel {
namespace {

// Measured on the pictures of bench/compare (one thread, whole conversion,
// bytes against the smallest peer's).  Every chunk of a picture is tried
// with two candidates on samples of it (see ParallelDeflate): the layout's
// first candidate, below, and a long match search (kMatchSettings), which
// finds what runs cannot: repeated tiles, icons, glyphs and rows.
//   the match search: zlib 6 makes desk8 131.7 KB, zlib 9 114.8 KB
//   (peers: 127.0 KB) at 2.3 times zlib 6's time; chains of 768, a quarter
//   of that once a match of 4 is found and no second look past a match of
//   8 keep most of the gain (desk8 124.2 KB, desk 119.1 KB against 127.0,
//   grey 80.2 KB against 81.0, desk_x4 309.1 KB against 314.4) at about
//   0.65 of the time of chains of 1024 without those limits;
//   busy palette chunks find no long matches, so every search walks the
//   whole chain: chains of 64, a quarter of that past a match of 4 and no
//   second look past a match of 4 give big_pseudo 5,641,285 bytes (peers:
//   5,652,227) in half the time of chains of 1024 (5,651,731 bytes);
//   busy RGB: the run-length strategy after the adaptive filters is 11%
//   smaller than zlib 6 and 3 times faster (big_true: 18.97 MB in 0.47 s
//   against 21.2 MB in 1.8 s; peers: 19.0 MB), but blind to a tile
//   repeated 384 bytes back: a 1920x1080 screen tiled with a 128-pixel
//   fractal is 3.9 MB with runs alone, 314 KB with the match search
//   (ImageMagick: 310 KB).
constexpr DeflateSettings kMatchSettings{9, Z_DEFAULT_STRATEGY, 4, 8, 258, 768};
constexpr DeflateSettings kBusyPaletteSettings{9, Z_DEFAULT_STRATEGY, 4, 4, 258, 64};

} // namespace

DeflateSettings deflateSettingsFor(const PngLayout &layout, const PngOptions &options) {
    if (options.level >= 0)
        return DeflateSettings{options.level, Z_DEFAULT_STRATEGY};
    if (layout.header.colourType == kPngRgb)
        return DeflateSettings{6, Z_RLE};
    return kBusyPaletteSettings;
}

int compressingThreads(const PngOptions &options) {
    if (options.threads > 0)
        return options.threads;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int cores = CPU_COUNT(&set);
    return cores < 1 ? 1 : cores;
}

PngEncoder::~PngEncoder() {
    delete layout_;
    delete census_;
    free(values_);
    free(packed_);
}

// Settings chosen by content try the match search on every chunk as well;
// a level asked for holds for every chunk.
int16_t PngEncoder::start(const PngLayout &layout) {
    const bool byChunk = options_.level < 0;
    return stream_.begin(layout, deflateSettingsFor(layout, options_), compressingThreads(options_),
                         byChunk ? &kMatchSettings : nullptr);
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

// The last row is in: the layout is known, and the held rows go out in it.
int16_t PngEncoder::writeHeld() {
    const bool indices = course_ == Course::HoldingIndices;
    *layout_ =
        indices ? layoutForUsedEntries(shape_, palette_, used_) : layoutForCensus(shape_, *census_);
    int16_t status = start(*layout_);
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
