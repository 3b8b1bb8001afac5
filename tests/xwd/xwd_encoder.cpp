/*
 * Turns a list of pixel values into the raster bytes a header describes, so that tests can store
 * one picture in several layouts. Each row is built in a zeroed scratch buffer, bit by bit or
 * pixel by pixel, then cut to bytes_per_line and copied to its place. Planes follow one another as
 * complete bit rasters.
 */
#include "xwd/xwd_encoder.h"

#include <algorithm>
#include <cstddef>

namespace kv::test {

namespace {

// Sets bit x of a bit row as X11 places it.
void SetBit(uint8_t *row, const xwd::XWDHEADER &h, uint32_t x) {
    const uint32_t unitBits = h.bitmap_unit;
    const uint32_t unitBytes = unitBits / 8;
    const uint32_t p = x % unitBits;
    // Unit 16, MSB bytes and LSB bits, pixel 9: significance 9, so k = 1 and byte = 0, which sets
    // 0x02 in the first stored byte.
    const uint32_t significance = h.bitmap_bit_order == xwd::kMSBFirst ? unitBits - 1 - p : p;
    const uint32_t k = significance / 8; // 0: least significant byte of the unit
    const uint32_t byte = h.byte_order == xwd::kLSBFirst ? k : unitBytes - 1 - k;
    row[(x / unitBits) * unitBytes + byte] |= static_cast<uint8_t>(1u << (significance % 8));
}

// Pixels narrower than a byte are ORed in, so the row must be zero beforehand.
void PutPixel(uint8_t *row, const xwd::XWDHEADER &h, uint32_t x, uint32_t value) {
    switch (h.bits_per_pixel) {
    case 1:
        if (value & 1)
            SetBit(row, h, x);
        return;
    case 4: {
        // The even pixel takes the high nibble when MSB first, the odd one when LSB first.
        const bool high = (x % 2 == 0) == (h.byte_order == xwd::kMSBFirst);
        row[x / 2] |= static_cast<uint8_t>(high ? (value & 15) << 4 : value & 15);
        return;
    }
    default: {
        const uint32_t size = h.bits_per_pixel / 8;
        for (uint32_t i = 0; i < size; ++i) {
            const uint32_t shift = 8 * (h.byte_order == xwd::kLSBFirst ? i : size - 1 - i);
            row[x * size + i] = static_cast<uint8_t>(value >> shift);
        }
        return;
    }
    }
}

} // namespace

std::vector<uint8_t> EncodeRaster(const xwd::XWDHEADER &h, const std::vector<uint32_t> &values) {
    const uint32_t w = h.pixmap_width, height = h.pixmap_height, bpl = h.bytes_per_line;
    const bool planes =
        h.pixmap_format != xwd::kZPixmap && h.bits_per_pixel == 1 && h.pixmap_depth > 1;
    const uint32_t planeCount = planes ? h.pixmap_depth : 1;
    // Rows rounded up to whole units so a last unit may be cut by bpl.
    std::vector<uint8_t> out(size_t{planeCount} * height * bpl + 4, 0);
    // SetBit may write up to three bytes past a cut unit, so the buffer has slack.
    std::vector<uint8_t> row(bpl + 4);
    for (uint32_t p = 0; p < planeCount; ++p) {
        for (uint32_t y = 0; y < height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = values[size_t{y} * w + x];
                if (planes) {
                    // Plane 0 carries the highest bit: at depth 8 it takes bit 7.
                    if ((v >> (h.pixmap_depth - 1 - p)) & 1)
                        SetBit(row.data(), h, x);
                } else {
                    PutPixel(row.data(), h, x, v);
                }
            }
            std::copy(row.begin(), row.begin() + bpl, out.begin() + (size_t{p} * height + y) * bpl);
        }
    }
    out.resize(out.size() - 4);
    return out;
}

} // namespace kv::test
