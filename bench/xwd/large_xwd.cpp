/*
 * Builds an XWD picture in one pass: a header of 25 big-endian words and a window name, then
 * colour records, then pixel rows. The chosen kind is first turned into a table entry, and that
 * entry decides the header fields, the colour records and how each pixel's bytes are packed. Pixel
 * colours come from one running seed handed from pixel to pixel, so they depend on the row-by-row
 * visiting order. The header and colour records are gathered in memory, while rows are written
 * singly through one reused buffer.
 */
#include "bench/xwd/large_xwd.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace kv::bench {

namespace {

// ncolors is the number of colour records actually written, while entries only fills a header
// word: kTrueIm states 256 entries yet writes no records.
struct Layout {
    uint32_t depth, bpp, visual, byteOrder, ncolors, entries;
    const char *name;
};

Layout LayoutOf(LargeKind kind) {
    switch (kind) {
    case LargeKind::kTrueXvfb:
        return {24, 32, 4, 0, 256, 256, "xwdump"};
    case LargeKind::kPseudoXvfb:
        return {8, 8, 3, 0, 256, 256, "xwdump"};
    case LargeKind::kTrueNetpbm:
        return {24, 32, 5, 1, 256, 256, "stdin"};
    case LargeKind::kTrueIm:
        return {24, 24, 5, 1, 0, 256, ""};
    }
    return {};
}

// Shifting from the top byte down makes the output independent of the host's byte order: 107
// becomes 00 00 00 6B.
void Be32(std::vector<uint8_t> *out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out->push_back(static_cast<uint8_t>(v >> s));
}

// A smooth picture with a little noise, so that compression has real work.
void Pixel(uint32_t x, uint32_t y, uint32_t *seed, uint8_t rgb[3]) {
    *seed = *seed * 1664525u + 1013904223u;
    // Three bits of the seed's top byte, shifted to the range -4 to 3.
    const int noise = static_cast<int>((*seed >> 24) & 7) - 4;
    const double fx = x / 97.0, fy = y / 61.0;
    const int r = static_cast<int>(127.5 + 127.0 * std::sin(fx + 0.7 * fy)) + noise;
    const int g = static_cast<int>(127.5 + 127.0 * std::sin(0.6 * fx - fy + 1.0)) + noise;
    const int b = static_cast<int>(127.5 + 127.0 * std::cos(0.3 * fx + 0.4 * fy)) + noise;
    // The wave truncates to 0..254, so noise can carry it to -4 or 257; without the clamp the cast
    // would wrap 257 to 1.
    rgb[0] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    rgb[1] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
    rgb[2] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
}

} // namespace

// Matching is exact and case-sensitive, and *kind keeps its old value when no name fits.
bool ParseLargeKind(const std::string &name, LargeKind *kind) {
    for (LargeKind k :
         {LargeKind::kTrueXvfb, LargeKind::kPseudoXvfb, LargeKind::kTrueNetpbm, LargeKind::kTrueIm})
        if (name == LargeKindName(k)) {
            *kind = k;
            return true;
        }
    return false;
}

const char *LargeKindName(LargeKind kind) {
    switch (kind) {
    case LargeKind::kTrueXvfb:
        return "true_xvfb";
    case LargeKind::kPseudoXvfb:
        return "pseudo_xvfb";
    case LargeKind::kTrueNetpbm:
        return "true_netpbm";
    case LargeKind::kTrueIm:
        return "true_im";
    }
    return "";
}

bool WriteLargeXwd(const std::string &path, LargeKind kind, uint32_t width, uint32_t height) {
    const Layout l = LayoutOf(kind);
    // Counts the terminating NUL, so an empty name still takes one byte and the header size
    // becomes 101.
    const uint32_t nameBytes = static_cast<uint32_t>(std::string(l.name).size()) + 1;
    // Rounds the row up to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, padded to
    // 16.
    const uint32_t bpl = (width * l.bpp / 8 + 3) & ~3u;
    std::vector<uint8_t> head;
    const uint32_t words[25] = {100 + nameBytes,
                                7,
                                2,
                                l.depth,
                                width,
                                height,
                                0,
                                l.byteOrder,
                                32,
                                l.byteOrder,
                                32,
                                l.bpp,
                                bpl,
                                l.visual,
                                l.depth == 24 ? 0xFF0000u : 0,
                                l.depth == 24 ? 0xFF00u : 0,
                                l.depth == 24 ? 0xFFu : 0,
                                8,
                                l.entries,
                                l.ncolors,
                                width,
                                height,
                                0,
                                0,
                                0};
    for (uint32_t w : words)
        Be32(&head, w);
    head.insert(head.end(), l.name, l.name + nameBytes);
    for (uint32_t i = 0; i < l.ncolors; ++i) {
        const bool ramp = l.depth == 24;
        Be32(&head, ramp ? i * 0x010101u : i);
        for (int c = 0; c < 3; ++c) {
            // Multiplying by 257 spreads 8 bits over 16, so 255 becomes 65535.
            const uint32_t v = ramp ? i * 257 : ((i * (37 + 50 * c)) & 0xFF) * 257;
            head.push_back(static_cast<uint8_t>(v >> 8));
            head.push_back(static_cast<uint8_t>(v));
        }
        head.push_back(7);
        head.push_back(0);
    }
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    // Pixels never touch the padding at the row's end, so it stays zero throughout.
    std::vector<uint8_t> row(bpl, 0);
    uint32_t seed = 1;
    for (uint32_t y = 0; y < height && ok; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t rgb[3];
            Pixel(x, y, &seed, rgb);
            uint8_t *p = row.data() + x * (l.bpp / 8);
            if (l.bpp == 8) {
                // Packs red, green and blue as 3, 3 and 2 bits: 255, 128, 64 gives 224 + 16 + 1 =
                // 241.
                p[0] = static_cast<uint8_t>((rgb[0] >> 5) << 5 | (rgb[1] >> 5) << 2 | rgb[2] >> 6);
            } else if (l.bpp == 24) {
                p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
            } else if (l.byteOrder == 0) {
                p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0], p[3] = 0;
            } else {
                p[0] = 0, p[1] = rgb[0], p[2] = rgb[1], p[3] = rgb[2];
            }
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // fclose comes first so the file is closed even after a failed write, and its result catches
    // errors in flushing buffered data.
    return std::fclose(f) == 0 && ok;
}

} // namespace kv::bench
