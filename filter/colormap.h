// The XWD colour map: the ncolors 12-byte entries between the window name
// and the raster, each a pixel (32-bit, big-endian), red, green, blue
// (16-bit, most significant byte first), flags and pad.  The table the
// driver receives holds the upper byte of each component.
#ifndef KUVET_FILTER_COLORMAP_H
#define KUVET_FILTER_COLORMAP_H

#include "filter/header.h"

#include <kuvet/types.h>

#include <cstdint>

namespace kv::xwd {

// The colour map of a picture whose pixels carry their colour, as its
// decoder looks component values up in it: R, G, B per entry in file order
// (entry i serves component value i).  Empty (null) when the components are
// scaled from the masks instead.
struct DirectColorMap {
    uint8_t *triples = nullptr;
    uint32_t count = 0;

    DirectColorMap() = default;
    DirectColorMap(const DirectColorMap &) = delete;
    DirectColorMap &operator=(const DirectColorMap &) = delete;
    ~DirectColorMap();
};

// Indexed pictures: reads the entries into a table indexed by pixel value
// (max(ncolors, colormap_entries) slots; entries naming a pixel beyond it are
// skipped; a grey picture without entries gets the grey ramp of its depth,
// and at depth 1 0 white, 1 black) and sends it with SetColorTable.
// Direct-colour pictures: reads the entries into *direct when they are a
// table of the components (DirectColor, and TrueColor with a real map: an
// entry for every component value, each flagged red, green and blue, as xwd
// writes it), else skips them (Xvfb's all-zero maps).  The stream is left at
// the raster either way.  0, or -1 when the entries cannot be read or a
// table allocated.
int32_t readColorMap(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header,
                     DirectColorMap *direct);

// Flag bits of an entry: which components it sets.
enum ColorFlags : uint8_t { kDoRed = 4, kDoGreen = 2, kDoBlue = 1 };

// The components an entry sets, from its eight bytes after the pixel value.
// With f = flags | pad, red is taken for bit 4, green for 2, blue for 1, a
// component not taken is 0; an entry whose flags and pad are both 0 sets all
// three, as the X server's own framebuffer dumps write every entry that way.
void colorEntryRgb(const uint8_t entry[8], uint8_t rgb[3]);

// levels grey triples from black to white (a StaticGray picture without
// colour map: the fixed ramp of its depth).
void fillGrayRamp(uint8_t *table, uint32_t levels);

} // namespace kv::xwd

#endif
