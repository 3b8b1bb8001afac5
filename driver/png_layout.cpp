/*
 * Decides how a picture's pixels are stored and converts rows to match. A layout function first
 * fixes depth, row size, palette and the sample table; packSamples then looks each held value up
 * in that table and packs the result. unpackIndices goes the other way for packed source rows,
 * giving one index a byte.
 */
#include "driver/png_layout.h"

#include <string.h>

namespace vordel {
namespace {

int bitsForCount(int count) {
    // Five colours take 4 bits, since PNG has no 3-bit depth.
    return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
}

size_t packedBytes(int columns, int bits) {
    // Rounds up to whole bytes: 10 columns at 1 bit take (10 + 7) / 8 = 2.
    return (size_t(columns) * size_t(bits) + 7) / 8;
}

PngLayout indexedLayout(const RasterShape &shape, int bits) {
    PngLayout layout;
    layout.header.width = uint32_t(shape.columns);
    layout.header.height = uint32_t(shape.rows);
    layout.header.bitDepth = uint8_t(bits);
    layout.header.colourType = kPngPalette;
    layout.rowBytes = packedBytes(shape.columns, bits);
    return layout;
}

// The lowest grey depth whose levels include every level used.
int greyBits(const ColourCensus &census) {
    // The step is 255 / (2^bits - 1), the distance between neighbouring levels at that depth.
    static const struct { int bits, step; } depths[] = {{1, 255}, {2, 85}, {4, 17}};
    for (const auto &depth : depths) {
        bool exact = true;
        // Called only when all colours are grey, so the first channel stands for all three.
        for (int i = 0; exact && i < census.count(); ++i)
            exact = census.colours()[i][0] % depth.step == 0;
        if (exact)
            return depth.bits;
    }
    return 8;
}

} // namespace

PngLayout layoutAsItCame(const RasterShape &shape, const Palette &palette) {
    if (!shape.indexed) {
        // Bit depth 8 and colour type RGB are PngHeader's defaults.
        PngLayout layout;
        layout.header.width = uint32_t(shape.columns);
        layout.header.height = uint32_t(shape.rows);
        layout.rowBytes = shape.rowBytes;
        layout.bytesPerPixel = 3;
        layout.filters = RowFilters::Adaptive;
        return layout;
    }
    PngLayout layout = indexedLayout(shape, shape.bits);
    layout.paletteSize = 1 << shape.bits;
    memcpy(layout.palette, palette.rgb, size_t(layout.paletteSize) * 3);
    for (int i = 0; i < 256; ++i)
        layout.sample[i] = uint8_t(i);
    return layout;
}

PngLayout layoutForUsedEntries(const RasterShape &shape, const Palette &palette,
                               const bool used[256]) {
    int count = 0;
    uint8_t sample[256] = {};
    // Entries 3, 7 and 9 become samples 0, 1 and 2, at 2 bits.
    for (int i = 0; i < (1 << shape.bits); ++i)
        if (used[i])
            sample[i] = uint8_t(count++);
    PngLayout layout = indexedLayout(shape, bitsForCount(count));
    memcpy(layout.sample, sample, sizeof sample);
    for (int i = 0; i < (1 << shape.bits); ++i)
        if (used[i])
            memcpy(layout.palette[sample[i]], palette.rgb[i], 3);
    // PLTE may not be empty, so with no entry used one zeroed entry remains.
    layout.paletteSize = count > 0 ? count : 1;
    return layout;
}

PngLayout layoutForCensus(const RasterShape &shape, const ColourCensus &census) {
    const int count = census.count();
    if (census.allGrey()) {
        const int bits = greyBits(census);
        PngLayout layout = indexedLayout(shape, bits);
        layout.header.colourType = kPngGrey;
        // At 2 bits the step is 85, so level 170 becomes sample 2; greyBits has made sure the
        // division is exact.
        const int step = 255 / ((1 << bits) - 1);
        for (int i = 0; i < count; ++i)
            layout.sample[i] = uint8_t(census.colours()[i][0] / step);
        layout.filters = bits == 8 ? RowFilters::Adaptive : RowFilters::None;
        return layout;
    }
    PngLayout layout = indexedLayout(shape, bitsForCount(count));
    layout.paletteSize = count;
    memcpy(layout.palette, census.colours(), size_t(count) * 3);
    for (int i = 0; i < count; ++i)
        layout.sample[i] = uint8_t(i);
    return layout;
}

void packSamples(const PngLayout &layout, const uint8_t *values, int columns, uint8_t *out) {
    const int bits = layout.header.bitDepth;
    if (bits == 8) {
        for (int x = 0; x < columns; ++x)
            out[x] = layout.sample[values[x]];
        return;
    }
    // Samples are ORed in below, so old bits must go first; this also zeroes the padding after the
    // last pixel.
    memset(out, 0, layout.rowBytes);
    const int perByte = 8 / bits;
    for (int x = 0; x < columns; ++x) {
        // The leftmost pixel takes the highest bits: at 2 bits, x = 5 goes to byte 1 with shift 8
        // - 2 * 2 = 4.
        const int shift = 8 - bits * (x % perByte + 1);
        out[x / perByte] |= uint8_t(layout.sample[values[x]] << shift);
    }
}

void unpackIndices(const uint8_t *row, int bits, int columns, uint8_t *out) {
    if (bits == 8) {
        memcpy(out, row, size_t(columns));
        return;
    }
    const int perByte = 8 / bits;
    const int mask = (1 << bits) - 1;
    for (int x = 0; x < columns; ++x) {
        // Same shift as in packSamples: at 4 bits, byte 0xA3 gives 10, then 3.
        const int shift = 8 - bits * (x % perByte + 1);
        out[x] = uint8_t((row[x / perByte] >> shift) & mask);
    }
}

} // namespace vordel
