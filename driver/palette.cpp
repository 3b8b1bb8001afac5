#include "driver/palette.h"

#include <string.h>

namespace vordel {

void Palette::assign(int start, int count, const COLORREC *records) {
    memset(rgb, 0, sizeof rgb);
    if (records == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        int index = start + i;
        if (index < 0 || index >= kEntries)
            continue;
        rgb[index][0] = records[i].red;
        rgb[index][1] = records[i].green;
        rgb[index][2] = records[i].blue;
    }
}

// 8-bit rows, the common case of screen dumps, index the table byte by
// byte; narrower pixels are taken from each byte in turn, high bits first.
void expandIndexedRow(const Palette &palette, int bits, int columns, const uint8_t *src,
                      uint8_t *rgb) {
    if (bits == 8) {
        for (int x = 0; x < columns; ++x, rgb += 3) {
            const uint8_t *colour = palette.rgb[src[x]];
            rgb[0] = colour[0];
            rgb[1] = colour[1];
            rgb[2] = colour[2];
        }
        return;
    }
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int x = 0; x < columns; x += perByte) {
        const unsigned byte = *src++;
        const int n = columns - x < perByte ? columns - x : perByte;
        for (int i = 0; i < n; ++i, rgb += 3) {
            const uint8_t *colour = palette.rgb[(byte >> (8 - bits * (i + 1))) & mask];
            rgb[0] = colour[0];
            rgb[1] = colour[1];
            rgb[2] = colour[2];
        }
    }
}

} // namespace vordel
