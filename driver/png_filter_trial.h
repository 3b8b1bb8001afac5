// The rows' filters of a picture at hand, chosen by measurement: PNG's
// adaptive choice per row (the smallest sum of magnitudes) breaks the
// repeats of screen content, glyphs and tiles that the compressor would
// find unfiltered (grey screens: 13% smaller at the default effort with no
// filter, 22% at effort 8), and wins on photographs.  Blocks of rows spread
// over the picture are compressed both ways with the effort's match search;
// the smaller wins.  The choice depends on the picture alone.
#ifndef KUVET_DRIVER_PNG_FILTER_TRIAL_H
#define KUVET_DRIVER_PNG_FILTER_TRIAL_H

#include "driver/deflate_chunk.h"
#include "driver/png_row_filter.h"

#include <stddef.h>
#include <stdint.h>

namespace vordel {

// Puts row `row` of the picture, in its final form (rowBytes), into `out`.
using PackRow = void (*)(void *context, int row, uint8_t *out);

struct FilterTrialResult {
    bool ok = false; // false: memory ran out
    RowFilters filters = RowFilters::Adaptive;
};

// Among the first `rows` rows (those at hand): `usual`, unless the other
// choice is at least `marginPercent` smaller on the blocks.
FilterTrialResult chooseRowFilters(size_t rowBytes, int bytesPerPixel, int rows, PackRow pack,
                                   void *context, const DeflateSettings &settings, RowFilters usual,
                                   int marginPercent);

} // namespace vordel

#endif
