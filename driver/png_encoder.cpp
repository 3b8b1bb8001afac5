// libpng reports errors by longjmp.  Every function here that calls into
// libpng sets its jump point first and holds nothing with a destructor, so
// the jump skips no C++ clean-up.
#include "driver/png_encoder.h"

#include <setjmp.h>

namespace vordel {
namespace {

void onError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, size_t size) {
    static_cast<OutputFile *>(png_get_io_ptr(png))->write(data, size);
}
void onFlush(png_structp) {}

// Filters cost more than the deflate itself at the fast levels: trying all
// five on every row made an RGB screen dump 2.2 times slower to encode at
// level 2 than the sub filter alone, and 11% larger (bench/driver).  The
// fast levels therefore use the sub filter, the others libpng's choice per
// row; palette rows, like libpng's own default for them, are not filtered.
int filtersFor(const RasterShape &shape, int level) {
    if (shape.indexed || level == 0)
        return PNG_FILTER_NONE;
    return level <= 3 ? PNG_FILTER_SUB : PNG_ALL_FILTERS;
}

} // namespace

PngEncoder::~PngEncoder() {
    if (png_ != nullptr)
        png_destroy_write_struct(&png_, &info_);
}

int16_t PngEncoder::status() const {
    if (broken_)
        return DRV_ERR_NO_MEMORY;
    return out_.failed() ? DRV_ERR_WRITE : 0;
}

int16_t PngEncoder::begin(const RasterShape &shape, const Palette &palette) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png_ == nullptr)
        return DRV_ERR_NO_MEMORY;
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
        broken_ = true;
        return DRV_ERR_NO_MEMORY;
    }
    if (setjmp(png_jmpbuf(png_))) {
        broken_ = true;
        return DRV_ERR_NO_MEMORY;
    }
    png_set_write_fn(png_, &out_, onWrite, onFlush);
    png_set_compression_level(png_, level_);
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, filtersFor(shape, level_));
    if (shape.indexed) {
        png_set_IHDR(png_, info_, png_uint_32(shape.columns), png_uint_32(shape.rows), shape.bits,
                     PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // Every index the bit depth can hold gets an entry, black where the
        // colour table had none, so no pixel points past the palette.
        png_color entries[Palette::kEntries];
        int count = 1 << shape.bits;
        for (int i = 0; i < count; ++i)
            entries[i] = png_color{palette.rgb[i][0], palette.rgb[i][1], palette.rgb[i][2]};
        png_set_PLTE(png_, info_, entries, count);
    } else {
        png_set_IHDR(png_, info_, png_uint_32(shape.columns), png_uint_32(shape.rows), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
    }
    png_write_info(png_, info_);
    return status();
}

// libpng's call after the checks every call past begin() shares: nothing
// more once libpng gave up or the output failed, and a jump point first.
template <typename Call> int16_t PngEncoder::guarded(Call call) {
    if (broken_ || out_.failed())
        return status();
    if (setjmp(png_jmpbuf(png_))) {
        broken_ = true;
        return DRV_ERR_NO_MEMORY;
    }
    call();
    return status();
}

// The band's rows are already in PNG's own layout (packed indices MSB
// first, or RGB triples), so they go to libpng without a copy.
int16_t PngEncoder::writeRow(const uint8_t *row) {
    return guarded([&] { png_write_row(png_, row); });
}

int16_t PngEncoder::finish() {
    return guarded([&] { png_write_end(png_, nullptr); });
}

} // namespace vordel
