#include "driver/colour_census.h"

namespace vordel {

// The colour's number, a new one for a colour not seen yet, or -1 when
// there is no number left for it.
int ColourCensus::find(uint32_t colour) {
    const uint32_t key = colour + 1;
    uint32_t slot = (colour * 2654435761u) >> 22;
    for (;;) {
        if (keys_[slot] == key)
            return numbers_[slot];
        if (keys_[slot] == 0)
            break;
        slot = (slot + 1) & (kSlots - 1);
    }
    if (count_ == kMaxColours)
        return -1;
    const uint8_t r = uint8_t(colour >> 16), g = uint8_t(colour >> 8), b = uint8_t(colour);
    keys_[slot] = key;
    numbers_[slot] = uint8_t(count_);
    colours_[count_][0] = r;
    colours_[count_][1] = g;
    colours_[count_][2] = b;
    grey_ = grey_ && r == g && g == b;
    return count_++;
}

// Screen rows are long runs of one colour: the last pixel's number is
// reused without a lookup while the colour stays the same.
bool ColourCensus::numberRow(const uint8_t *rgb, int columns, uint8_t *numbers) {
    uint32_t last = 0xFFFFFFFFu;
    int number = 0;
    for (int x = 0; x < columns; ++x, rgb += 3) {
        const uint32_t colour = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
        if (colour != last) {
            number = find(colour);
            if (number < 0)
                return false;
            last = colour;
        }
        numbers[x] = uint8_t(number);
    }
    return true;
}

} // namespace vordel
