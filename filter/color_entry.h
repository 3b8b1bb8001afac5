// One 12-byte XWD colour entry: pixel (32-bit, big-endian), red, green, blue
// (16-bit, most significant byte first), flags, pad.  The table the driver
// receives holds the upper byte of each component.
#ifndef KUVET_FILTER_COLOR_ENTRY_H
#define KUVET_FILTER_COLOR_ENTRY_H

#include <cstdint>

namespace kv::xwd {

// Flag bits of an entry: which components it sets.
enum ColorFlags : uint8_t { kDoRed = 4, kDoGreen = 2, kDoBlue = 1 };

// The components an entry sets, from its eight bytes after the pixel value.
// With f = flags | pad, red is taken for bit 4, green for 2, blue for 1, a
// component not taken is 0; an entry whose flags and pad are both 0 sets all
// three, as the X server's own framebuffer dumps write every entry that way.
void colorEntryRgb(const uint8_t entry[8], uint8_t rgb[3]);

// levels grey triples from black to white (a StaticGray picture without
// colour map: the fixed ramp of its depth).
void fillGreyRamp(uint8_t *table, uint32_t levels);

} // namespace kv::xwd

#endif
