// Levels 0 to top onto the driver's 0 to 255, rounded to nearest: the grey
// ramp of a StaticGray picture without colour map and the n-bit components
// of true-colour pixels (top 2^n - 1) both come out of this one rounding.
#ifndef KUVET_FILTER_LEVEL_SCALE_H
#define KUVET_FILTER_LEVEL_SCALE_H

#include <cstdint>

namespace kv::xwd {

// top > 0, level <= top.
inline uint8_t scaleLevel(uint64_t level, uint64_t top) {
    return static_cast<uint8_t>((level * 510 + top) / (2 * top));
}

} // namespace kv::xwd

#endif
