// How a reduced picture (reduction.h) is written as PNG: colour type, bit
// depth, palette and the row filters.
#ifndef KUVET_DRIVER_PNG_LAYOUT_H
#define KUVET_DRIVER_PNG_LAYOUT_H

#include "driver/png_chunks.h"
#include "driver/png_row_filter.h"
#include "driver/raster_shape.h"
#include "driver/reduction.h"

#include <stddef.h>
#include <stdint.h>

namespace vordel {

struct PngLayout {
    PngHeader header;
    int paletteSize = 0;
    uint8_t palette[256][3] = {};
    size_t rowBytes = 0;
    int bytesPerPixel = 1; // the filters' pixel distance
    RowFilters filters = RowFilters::None;
};

// RGB and 8-bit grey are filtered row by row; palettes and grey of fewer
// bits are not.
PngLayout pngLayoutFor(const Reduction &reduction, const RasterShape &shape);

} // namespace vordel

#endif
