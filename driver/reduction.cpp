/*
 * Builds the Reduction for each kind of picture and converts rows between packed and
 * one-byte-a-pixel form. The builders for palette and grey forms fill sample[], which
 * packSamples() looks every held value up in: a colour-table index for indexed rasters, a census
 * number for RGB pictures. The RGB form leaves sample[] at zero, so its rows must not go through
 * packSamples().
 */
#include "driver/reduction.h"

#include <string.h>

namespace vordel {
namespace {

int bitsForCount(int count) {
    return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
}

size_t packedBytes(int columns, int bits) {
    // Rounds up to whole bytes: 10 columns at 1 bit give (10 + 7) / 8 = 2.
    return (size_t(columns) * size_t(bits) + 7) / 8;
}

Reduction indexed(const RasterShape &shape, Reduction::Form form, int bits) {
    Reduction reduction;
    reduction.form = form;
    reduction.bits = bits;
    reduction.rowBytes = packedBytes(shape.columns, bits);
    return reduction;
}

// The lowest grey depth whose levels include every level used.
int greyBits(const ColourCensus &census) {
    // Each step is 255 / (2^bits - 1). Levels 0, 85 and 255 fail at 255 but all divide by 85, so 2
    // bits hold them.
    static const struct { int bits, step; } depths[] = {{1, 255}, {2, 85}, {4, 17}};
    for (const auto &depth : depths) {
        bool exact = true;
        // One channel is enough, because the caller has checked that every colour is grey.
        for (int i = 0; exact && i < census.count(); ++i)
            exact = census.colours()[i][0] % depth.step == 0;
        if (exact)
            return depth.bits;
    }
    return 8;
}

} // namespace

Reduction reductionAsItCame(const RasterShape &shape, const Palette &palette) {
    if (!shape.indexed) {
        Reduction reduction;
        reduction.rowBytes = shape.rowBytes;
        return reduction;
    }
    Reduction reduction = indexed(shape, Reduction::Form::Palette, shape.bits);
    reduction.paletteSize = 1 << shape.bits;
    memcpy(reduction.palette, palette.rgb, size_t(reduction.paletteSize) * 3);
    for (int i = 0; i < 256; ++i)
        reduction.sample[i] = uint8_t(i);
    return reduction;
}

Reduction reductionForUsedEntries(const RasterShape &shape, const Palette &palette,
                                  const bool used[256]) {
    int count = 0;
    uint8_t sample[256] = {};
    // Used entries 3, 7 and 9 become samples 0, 1 and 2; a count of 3 then needs 2 bits.
    for (int i = 0; i < (1 << shape.bits); ++i)
        if (used[i])
            sample[i] = uint8_t(count++);
    Reduction reduction = indexed(shape, Reduction::Form::Palette, bitsForCount(count));
    memcpy(reduction.sample, sample, sizeof sample);
    for (int i = 0; i < (1 << shape.bits); ++i)
        if (used[i])
            memcpy(reduction.palette[sample[i]], palette.rgb[i], 3);
    // With no entry used the palette still gets one, the zeroed first, since PNG allows no empty
    // PLTE.
    reduction.paletteSize = count > 0 ? count : 1;
    return reduction;
}

Reduction reductionForCensus(const RasterShape &shape, const ColourCensus &census) {
    const int count = census.count();
    if (census.allGrey()) {
        const int bits = greyBits(census);
        Reduction reduction = indexed(shape, Reduction::Form::Grey, bits);
        // At 4 bits the step is 255 / 15 = 17, so level 51 becomes sample 3; greyBits() made sure
        // the division is exact.
        const int step = 255 / ((1 << bits) - 1);
        for (int i = 0; i < count; ++i)
            reduction.sample[i] = uint8_t(census.colours()[i][0] / step);
        return reduction;
    }
    Reduction reduction = indexed(shape, Reduction::Form::Palette, bitsForCount(count));
    reduction.paletteSize = count;
    memcpy(reduction.palette, census.colours(), size_t(count) * 3);
    for (int i = 0; i < count; ++i)
        reduction.sample[i] = uint8_t(i);
    return reduction;
}

void packSamples(const Reduction &reduction, const uint8_t *values, int columns, uint8_t *out) {
    const int bits = reduction.bits;
    if (bits == 8) {
        for (int x = 0; x < columns; ++x)
            out[x] = reduction.sample[values[x]];
        return;
    }
    // The loop ORs samples in, so old bits must go first; this also zeroes the padding after the
    // last pixel.
    memset(out, 0, reduction.rowBytes);
    const int perByte = 8 / bits;
    for (int x = 0; x < columns; ++x) {
        // The first pixel takes the highest bits: at 2 bits, x = 1 gives 8 - 2 * 2 = 4, bits 5 and
        // 4.
        const int shift = 8 - bits * (x % perByte + 1);
        out[x / perByte] |= uint8_t(reduction.sample[values[x]] << shift);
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
        const int shift = 8 - bits * (x % perByte + 1);
        out[x] = uint8_t((row[x / perByte] >> shift) & mask);
    }
}

} // namespace vordel
