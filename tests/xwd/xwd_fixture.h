// Small XWD files built in memory for the filter's tests.
#ifndef KUVET_TESTS_XWD_XWD_FIXTURE_H
#define KUVET_TESTS_XWD_XWD_FIXTURE_H

#include "filter/header.h"

#include <cstdint>
#include <vector>

namespace kv::test {

// A valid header: 8-bit PseudoColor ZPixmap, MSB first, no colour map.
inline xwd::XWDHEADER PseudoColorHeader(uint32_t width, uint32_t height) {
    xwd::XWDHEADER h{};
    h.header_size = 100;
    h.file_version = 7;
    h.pixmap_format = xwd::kZPixmap;
    h.pixmap_depth = 8;
    h.pixmap_width = width;
    h.pixmap_height = height;
    h.byte_order = xwd::kMSBFirst;
    h.bitmap_unit = 8;
    h.bitmap_bit_order = xwd::kMSBFirst;
    h.bitmap_pad = 8;
    h.bits_per_pixel = 8;
    h.bytes_per_line = width;
    h.visual_class = xwd::kPseudoColor;
    h.bits_per_rgb = 8;
    h.window_width = width;
    h.window_height = height;
    return h;
}

// Depth 24 TrueColor in 32-bit pixels, red 0xFF0000, green 0xFF00, blue 0xFF.
inline xwd::XWDHEADER TrueColorHeader(uint32_t width, uint32_t height) {
    xwd::XWDHEADER h = PseudoColorHeader(width, height);
    h.pixmap_depth = 24;
    h.bits_per_pixel = 32;
    h.bitmap_unit = 32;
    h.bitmap_pad = 32;
    h.bytes_per_line = 4 * width;
    h.visual_class = xwd::kTrueColor;
    h.red_mask = 0xFF0000;
    h.green_mask = 0xFF00;
    h.blue_mask = 0xFF;
    return h;
}

inline void PutBe32(std::vector<uint8_t> *out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(v >> shift));
}

// The file bytes: header (big-endian), a window name filling header_size,
// then `tail` (colour entries and raster).
inline std::vector<uint8_t> XwdFile(const xwd::XWDHEADER &h, const std::vector<uint8_t> &tail) {
    std::vector<uint8_t> out;
    const auto *words = reinterpret_cast<const uint32_t *>(&h);
    for (int i = 0; i < 25; ++i)
        PutBe32(&out, words[i]);
    out.resize(h.header_size, 0);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// One colour entry: pixel, 16-bit red, green, blue, flags, pad.
inline void PutColorEntry(std::vector<uint8_t> *out, uint32_t pixel, uint16_t r, uint16_t g,
                          uint16_t b, uint8_t flags = 7, uint8_t pad = 0) {
    PutBe32(out, pixel);
    for (uint16_t c : {r, g, b}) {
        out->push_back(static_cast<uint8_t>(c >> 8));
        out->push_back(static_cast<uint8_t>(c));
    }
    out->push_back(flags);
    out->push_back(pad);
}

} // namespace kv::test

#endif
