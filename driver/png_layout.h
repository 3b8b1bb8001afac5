// How a picture is written as PNG: colour type, bit depth, palette, the
// filters, and the map from the values the driver holds to the samples
// written.  The reductions choose the smallest layout that gives back
// exactly the picture's pixels:
//   - indexed rasters keep only the colour-table entries their pixels use,
//     renumbered in table order, at the fewest bits that number them;
//   - RGB pictures of at most 256 colours: greyscale when every colour is
//     grey (at 1, 2 or 4 bits when the levels are exactly those of the
//     lower depth: 0/255, multiples of 85, multiples of 17), else a palette
//     of 1, 2, 4 or 8 bits (2, 4, 16, 256 colours);
//   - anything else, and every picture with reductions off, as it came.
#ifndef KUVET_DRIVER_PNG_LAYOUT_H
#define KUVET_DRIVER_PNG_LAYOUT_H

#include "driver/colour_census.h"
#include "driver/palette.h"
#include "driver/png_chunks.h"
#include "driver/png_row_filter.h"
#include "driver/raster_shape.h"

#include <stddef.h>
#include <stdint.h>

namespace vordel {

struct PngLayout {
    PngHeader header;
    int paletteSize = 0;
    uint8_t palette[256][3] = {};
    uint8_t sample[256] = {}; // held value -> sample (palette index or grey level)
    size_t rowBytes = 0;
    int bytesPerPixel = 1; // the filters' pixel distance
    RowFilters filters = RowFilters::None;
};

// The raster as it came: RGB, or its indices at their own depth with every
// entry that depth can number.
PngLayout layoutAsItCame(const RasterShape &shape, const Palette &palette);
// An indexed raster's used entries (used[i] for index i).
PngLayout layoutForUsedEntries(const RasterShape &shape, const Palette &palette,
                               const bool used[256]);
// An RGB picture whose colours the census holds; held values are the
// census's numbers.
PngLayout layoutForCensus(const RasterShape &shape, const ColourCensus &census);

// Packs `columns` held values, one a byte, through layout.sample at the
// layout's bit depth (MSB first) into `out` (layout.rowBytes).
void packSamples(const PngLayout &layout, const uint8_t *values, int columns, uint8_t *out);
// The indices of one packed row of `bits` 1, 4 or 8, one a byte.
void unpackIndices(const uint8_t *row, int bits, int columns, uint8_t *out);

} // namespace vordel

#endif
