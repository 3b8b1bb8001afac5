// Colour entries and the fixed grey ramp.
#include "filter/color_entry.h"

#include "filter/level_scale.h"

namespace kv::xwd {

void colorEntryRgb(const uint8_t entry[8], uint8_t rgb[3]) {
    uint8_t f = static_cast<uint8_t>(entry[6] | entry[7]);
    // Tests the whole byte: an f of 8 is not 0, so all three components stay 0.
    if (f == 0)
        f = kDoRed | kDoGreen | kDoBlue;
    // Even offsets are the upper bytes: red 0xABCD gives 0xAB.
    rgb[0] = (f & kDoRed) ? entry[0] : 0;
    rgb[1] = (f & kDoGreen) ? entry[2] : 0;
    rgb[2] = (f & kDoBlue) ? entry[4] : 0;
}

void fillGreyRamp(uint8_t *table, uint32_t levels) {
    // The last index, 255 for 256 levels; a single level gets 1, never 0.
    const uint32_t top = levels > 1 ? levels - 1 : 1;
    for (uint32_t i = 0; i < levels; ++i) {
        const uint8_t grey = scaleLevel(i, top);
        table[3 * i] = table[3 * i + 1] = table[3 * i + 2] = grey;
    }
}

} // namespace kv::xwd
