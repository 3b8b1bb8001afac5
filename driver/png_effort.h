// png:effort, 1 (fastest) to 9 (smallest): how every chunk of a PNG's
// stream is compressed, by the effort and the layout only (never the
// number of threads, so the bytes stay the same for any).  png:level=N,
// an expert's override, puts zlib's level N on every chunk instead.
#ifndef KUVET_DRIVER_PNG_EFFORT_H
#define KUVET_DRIVER_PNG_EFFORT_H

#include "driver/deflate_chunk.h"
#include "driver/png_layout.h"

namespace vordel {

inline constexpr int kDefaultPngEffort = 5;
inline constexpr int kHighestPngEffort = 9;

// `level` -1 for the effort's own settings.
DeflatePlan pngDeflatePlan(const PngLayout &layout, int effort, int level);

} // namespace vordel

#endif
