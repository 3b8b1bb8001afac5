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

void expandIndexedRow(const Palette &palette, int bits, int columns, const uint8_t *src,
                      uint8_t *rgb) {
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int x = 0; x < columns; ++x) {
        int shift = 8 - bits * (x % perByte + 1);
        unsigned index = (src[x / perByte] >> shift) & mask;
        memcpy(rgb + 3 * size_t(x), palette.rgb[index], 3);
    }
}

} // namespace vordel
