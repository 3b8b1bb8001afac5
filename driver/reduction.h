// The smallest lossless form of a picture, whatever container it goes
// into: which samples its rows hold and the map from the values the driver
// holds to them.
//   - indexed rasters keep only the colour-table entries their pixels use,
//     renumbered in table order, at the fewest bits that number them;
//   - RGB pictures of at most 256 colours: greyscale when every colour is
//     grey (at 1, 2 or 4 bits when the levels are exactly those of the
//     lower depth: 0/255, multiples of 85, multiples of 17), else a palette
//     of 1, 2, 4 or 8 bits (2, 4, 16, 256 colours);
//   - anything else, and every picture with reductions off, as it came.
#ifndef KUVET_DRIVER_REDUCTION_H
#define KUVET_DRIVER_REDUCTION_H

#include "driver/colour_census.h"
#include "driver/palette.h"
#include "driver/raster_shape.h"

#include <stddef.h>
#include <stdint.h>

namespace vordel {

struct Reduction {
    enum class Form { Rgb, Palette, Grey };
    Form form = Form::Rgb;
    int bits = 8; // of one sample: 8 for RGB, 1/2/4/8 for palette and grey
    int paletteSize = 0;
    uint8_t palette[256][3] = {};
    uint8_t sample[256] = {}; // held value -> sample (palette index or grey level)
    size_t rowBytes = 0;      // of a row in this form, packed MSB first
};

// The raster as it came: RGB, or its indices at their own depth with every
// entry that depth can number.
Reduction reductionAsItCame(const RasterShape &shape, const Palette &palette);
// An indexed raster's used entries (used[i] for index i).
Reduction reductionForUsedEntries(const RasterShape &shape, const Palette &palette,
                                  const bool used[256]);
// An RGB picture whose colours the census holds; held values are the
// census's numbers.
Reduction reductionForCensus(const RasterShape &shape, const ColourCensus &census);

// Packs `columns` held values, one a byte, through reduction.sample at the
// reduction's bit depth (MSB first) into `out` (reduction.rowBytes).
void packSamples(const Reduction &reduction, const uint8_t *values, int columns, uint8_t *out);
// The indices of one packed row of `bits` 1, 4 or 8, one a byte.
void unpackIndices(const uint8_t *row, int bits, int columns, uint8_t *out);

} // namespace vordel

#endif
