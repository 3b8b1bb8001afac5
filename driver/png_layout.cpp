/*
 * Maps the reduced form of a picture to the PNG header fields, palette, pixel distance and filter
 * choice that PngStream::begin() starts from.
 */
#include "driver/png_layout.h"

#include <string.h>

namespace vordel {

PngLayout pngLayoutFor(const Reduction &reduction, const RasterShape &shape) {
    PngLayout layout;
    layout.header.width = uint32_t(shape.columns);
    layout.header.height = uint32_t(shape.rows);
    layout.rowBytes = reduction.rowBytes;
    switch (reduction.form) {
    case Reduction::Form::Rgb:
        layout.bytesPerPixel = 3;
        layout.filters = RowFilters::Adaptive;
        break;
    // Filters and pixel distance keep the struct's defaults, None and 1.
    case Reduction::Form::Palette:
        layout.header.bitDepth = uint8_t(reduction.bits);
        layout.header.colourType = kPngPalette;
        layout.paletteSize = reduction.paletteSize;
        // The whole table is copied; paletteSize tells how many entries count.
        memcpy(layout.palette, reduction.palette, sizeof layout.palette);
        break;
    case Reduction::Form::Grey:
        layout.header.bitDepth = uint8_t(reduction.bits);
        layout.header.colourType = kPngGrey;
        layout.filters = reduction.bits == 8 ? RowFilters::Adaptive : RowFilters::None;
        break;
    }
    return layout;
}

} // namespace vordel
