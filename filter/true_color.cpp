// Mask-driven colour conversion of true- and direct-colour pixels.
#include "filter/true_color.h"

#include "filter/level_scale.h"
#include "port/last_reason.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace kv::xwd {

namespace {

ColorChannel describeChannel(uint32_t mask) {
    ColorChannel c{};
    c.mask = mask;
    if (mask == 0)
        return c;
    c.shift = static_cast<uint32_t>(std::countr_zero(mask));
    c.bits = 32 - static_cast<uint32_t>(std::countl_zero(mask)) - c.shift;
    return c;
}

// A component value of a DirectColor pixel names a colour map entry; one
// beyond the map is drawn as 0, as the driver draws an index beyond its table.
uint8_t component(const TrueColorMap &map, int c, uint32_t field) {
    if (map.entries != nullptr)
        return field < map.entryCount ? map.entries[3 * field + c] : 0;
    return scaleComponent(field, map.channel[c].bits);
}

} // namespace

uint8_t scaleComponent(uint32_t value, uint32_t bits) {
    if (bits == 0)
        return 0;
    if (bits == 8)
        return static_cast<uint8_t>(value);
    const uint64_t max = (bits >= 32) ? 0xFFFFFFFFull : ((uint64_t{1} << bits) - 1);
    return scaleLevel(value, max);
}

bool initTrueColorMap(TrueColorMap *map, const XWDHEADER &header, const uint8_t *entries,
                      uint32_t entryCount) {
    *map = TrueColorMap{};
    map->channel[0] = describeChannel(header.red_mask);
    map->channel[1] = describeChannel(header.green_mask);
    map->channel[2] = describeChannel(header.blue_mask);
    map->entries = entries;
    map->entryCount = entries != nullptr ? entryCount : 0;

    size_t total = 0;
    for (const ColorChannel &c : map->channel)
        if (c.bits <= kMaxTableBits)
            total += size_t{1} << c.bits;
    map->storage = static_cast<uint8_t *>(std::malloc(total));
    if (map->storage == nullptr) {
        kv::noteNoMemory(total);
        return false;
    }
    uint8_t *next = map->storage;
    for (int c = 0; c < 3; ++c) {
        ColorChannel &ch = map->channel[c];
        if (ch.bits > kMaxTableBits)
            continue;
        const uint32_t size = 1u << ch.bits;
        for (uint32_t v = 0; v < size; ++v)
            next[v] = component(*map, c, v);
        ch.table = next;
        next += size;
    }
    return true;
}

void freeTrueColorMap(TrueColorMap *map) {
    std::free(map->storage);
    *map = TrueColorMap{};
}

namespace {

// Eight bits a channel without a colour map, what every 24-bit screen
// dump holds, is a shift per channel.  The usual layout (red, green, blue
// from the high byte down) is one byte swap a pixel, stored four bytes at
// a time: the fourth is overwritten by the next pixel, and the last pixel
// is stored byte by byte.
void convertByteChannels(const TrueColorMap &map, const uint32_t *values, uint32_t count,
                         uint8_t *rgb) {
    const uint32_t rs = map.channel[0].shift, gs = map.channel[1].shift, bs = map.channel[2].shift;
    uint32_t i = 0;
    if (rs == 16 && gs == 8 && bs == 0 && std::endian::native == std::endian::little)
        for (; i + 1 < count; ++i, rgb += 3) {
            const uint32_t bytes = __builtin_bswap32(values[i]) >> 8; // R, G, B, 0 in memory
            std::memcpy(rgb, &bytes, 4);
        }
    for (; i < count; ++i, rgb += 3) {
        const uint32_t v = values[i];
        rgb[0] = static_cast<uint8_t>(v >> rs);
        rgb[1] = static_cast<uint8_t>(v >> gs);
        rgb[2] = static_cast<uint8_t>(v >> bs);
    }
}

} // namespace

void convertPixels(const TrueColorMap &map, const uint32_t *values, uint32_t count, uint8_t *rgb) {
    const ColorChannel &r = map.channel[0];
    const ColorChannel &g = map.channel[1];
    const ColorChannel &b = map.channel[2];
    // Whole bytes only: a mask of eight bit positions with a hole (0xFD)
    // must still clear the hole's bits.
    const auto wholeByte = [](const ColorChannel &c) { return c.mask == 0xFFu << c.shift; };
    if (map.entries == nullptr && wholeByte(r) && wholeByte(g) && wholeByte(b)) {
        convertByteChannels(map, values, count, rgb);
        return;
    }
    if (r.table != nullptr && g.table != nullptr && b.table != nullptr) {
        for (uint32_t i = 0; i < count; ++i, rgb += 3) {
            const uint32_t v = values[i];
            rgb[0] = r.table[(v & r.mask) >> r.shift];
            rgb[1] = g.table[(v & g.mask) >> g.shift];
            rgb[2] = b.table[(v & b.mask) >> b.shift];
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i, rgb += 3) {
        for (int c = 0; c < 3; ++c) {
            const ColorChannel &ch = map.channel[c];
            const uint32_t field = (values[i] & ch.mask) >> ch.shift;
            rgb[c] = ch.table != nullptr ? ch.table[field] : component(map, c, field);
        }
    }
}

} // namespace kv::xwd
