// A palette's entries renumbered in the order the picture first uses them,
// kept where that compresses smaller.  Deflate sees indices only as bytes
// that repeat, so any numbering holds the same repeats, but zlib's and
// zopfli's match searches find them through hashes of three bytes with
// chains cut short: X's colour-map order scatters a screen's colours over
// the table, first use gathers them (desk8, an 8-bit dump of a desktop:
// zlib 9 115,098 bytes in map order, 113,003 in order of first use).
#ifndef KUVET_DRIVER_PALETTE_ORDER_H
#define KUVET_DRIVER_PALETTE_ORDER_H

#include "driver/deflate_chunk.h"
#include "driver/png_filter_trial.h"

#include <stddef.h>
#include <stdint.h>

namespace vordel {

struct PaletteOrderResult {
    bool ok = false;       // false: memory ran out
    bool renumber = false; // true: newIndex is smaller
    uint8_t newIndex[256] = {};
};

// Among the first `rows` rows of one byte a pixel (those at hand), packed
// by `pack` in the palette's present order: the order of first use, when
// blocks of rows spread over them compress smaller with `settings` in it.
PaletteOrderResult choosePaletteOrder(size_t rowBytes, int rows, int paletteSize, PackRow pack,
                                      void *context, const DeflateSettings &settings);

} // namespace vordel

#endif
