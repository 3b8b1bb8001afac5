// The distinct colours of an RGB picture, counted row by row up to 256:
// each pixel becomes the number of its colour in order of first
// appearance, so a picture of few colours is held one byte a pixel until
// its last row shows what it can be written as.  The 257th colour ends the
// census at once, whatever row it is in.
#ifndef KUVET_DRIVER_COLOUR_CENSUS_H
#define KUVET_DRIVER_COLOUR_CENSUS_H

#include <stdint.h>

namespace vordel {

class ColourCensus {
  public:
    static constexpr int kMaxColours = 256;

    // Numbers `columns` RGB pixels into `numbers`; false at the 257th
    // colour (then `numbers` is partly written and the census is over).
    bool numberRow(const uint8_t *rgb, int columns, uint8_t *numbers);

    int count() const { return count_; }
    const uint8_t (*colours() const)[3] { return colours_; }
    // True while every colour seen has red = green = blue.
    bool allGrey() const { return grey_; }

  private:
    int find(uint32_t colour);

    static constexpr int kSlots = 1024; // four times the colours: short probes
    uint32_t keys_[kSlots] = {};        // colour + 1; 0 is an empty slot
    uint8_t numbers_[kSlots] = {};
    uint8_t colours_[kMaxColours][3] = {};
    int count_ = 0;
    bool grey_ = true;
};

} // namespace vordel

#endif
