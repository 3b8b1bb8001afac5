// The colour table an indexed raster is drawn with.  It covers every index
// a pixel of 8 bits or fewer can hold; indices the last table did not set
// are black, so a lookup is never out of range.
#ifndef KUVET_DRIVER_PALETTE_H
#define KUVET_DRIVER_PALETTE_H

#include <kuvet/driver.h>
#include <stdint.h>

namespace vordel {

struct Palette {
    static constexpr int kEntries = 256;
    uint8_t rgb[kEntries][3] = {};

    // Replaces the whole table: records[i] is index start + i; indices
    // outside the range become black.
    void assign(int start, int count, const COLORREC *records);
};

// Expands one row of packed indices (MSB first) into red, green, blue bytes.
void expandIndexedRow(const Palette &palette, int bits, int columns, const uint8_t *src,
                      uint8_t *rgb);

} // namespace vordel

#endif
