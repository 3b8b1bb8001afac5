// Pixel values of TrueColor and DirectColor pictures to red, green, blue.
// Each component is cut out by its mask: shifted down to the mask's lowest
// bit and scaled from the mask's width to 8 bits (n-bit x -> round(x * 255 /
// (2^n - 1))), so 3-3-2, 5-6-5, 5-5-5, 8-8-8 and 10-10-10 pixels all come out
// right.  DirectColor instead looks each component value v up in the v-th
// colour map entry (in file order) when the file has a colour map.
#ifndef KUVET_FILTER_TRUE_COLOR_H
#define KUVET_FILTER_TRUE_COLOR_H

#include "filter/header.h"

#include <cstdint>

namespace kv::xwd {

// Fields of up to this many bits are looked up in a table.
inline constexpr uint32_t kMaxTableBits = 16;

struct ColorChannel {
    uint32_t mask;
    uint32_t shift;       // lowest set bit of the mask
    uint32_t bits;        // from the lowest to the highest set bit
    const uint8_t *table; // field value -> component, or null for wide fields
};

struct TrueColorMap {
    ColorChannel channel[3]; // red, green, blue
    const uint8_t *entries;  // DirectColor colour map: R, G, B per entry in file order, or null
    uint32_t entryCount;
    uint8_t *storage; // the tables, one allocation
};

// n-bit field value to 8 bits, rounded.
uint8_t scaleComponent(uint32_t value, uint32_t bits);

// Sets the map up from the header's masks; entries (entryCount triples) is
// the DirectColor colour map or null.  false when the tables cannot be
// allocated.  The map keeps `entries` by address.
bool initTrueColorMap(TrueColorMap *map, const XWDHEADER &header, const uint8_t *entries,
                      uint32_t entryCount);
void freeTrueColorMap(TrueColorMap *map);

// count pixel values to count R, G, B triples.
void convertPixels(const TrueColorMap &map, const uint32_t *values, uint32_t count, uint8_t *rgb);

} // namespace kv::xwd

#endif
