#include "driver/png_effort.h"

namespace vordel {
namespace {

// Measured on the pictures of bench/compare (one thread, whole conversion,
// bytes against the smallest peer's).  Every chunk of a picture is tried
// with two candidates on samples of it (see ParallelDeflate): the layout's
// first candidate, below, and a long match search, which finds what runs
// cannot: repeated tiles, icons, glyphs and rows.
//   the match search: zlib 6 makes desk8 131.7 KB, zlib 9 114.8 KB
//   (peers: 127.0 KB) at 2.3 times zlib 6's time; chains of 768, a quarter
//   of that once a match of 4 is found and no second look past a match of
//   8 keep most of the gain (desk8 124.2 KB, desk 119.1 KB against 127.0,
//   grey 80.2 KB against 81.0, desk_x4 309.1 KB against 314.4) at about
//   0.65 of the time of chains of 1024 without those limits;
//   busy palette chunks find no long matches, so every search walks the
//   whole chain: chains of 64, a quarter of that past a match of 4 and no
//   second look past a match of 4 give big_pseudo 5,641,285 bytes (peers:
//   5,652,227) in half the time of chains of 1024 (5,651,731 bytes);
//   busy RGB: the run-length strategy after the adaptive filters is 11%
//   smaller than zlib 6 and 3 times faster (big_true: 18.97 MB in 0.47 s
//   against 21.2 MB in 1.8 s; peers: 19.0 MB), but blind to a tile
//   repeated 384 bytes back: a 1920x1080 screen tiled with a 128-pixel
//   fractal is 3.9 MB with runs alone, 314 KB with the match search
//   (ImageMagick: 310 KB).
constexpr DeflateSettings kRuns{6, Z_RLE};
constexpr DeflateSettings kFastRuns{1, Z_RLE};
constexpr DeflateSettings kBusyPalette{9, Z_DEFAULT_STRATEGY, 4, 4, 258, 64};
constexpr DeflateSettings kFastMatches{1, Z_DEFAULT_STRATEGY};
// zlib 9's own search, without the limits that save time.
constexpr DeflateSettings kLongestMatches{9, Z_DEFAULT_STRATEGY, 32, 258, 258, 4096};

// Zopfli, 8 iterations, on effort 8's chunks of 1 MiB, each in parts of
// 256 KiB spread over its helper's threads (zopfli_client.h): a chunk
// keeps effort 8's bytes unless zopfli's are smaller, so effort 9 is never
// larger than effort 8 (on 256 KiB chunks it was: late257 117,470 against
// 107,259, tile_gradient 6,149 against 5,955), and the parts keep every
// core busy.  desk 97,632 bytes in 1.4 s on 15 loaded cores, where
// zopflipng -y makes 97,204 in 12.5 s; 3 iterations on 256 KiB chunks
// 98,848 in 0.65 s; whole 1 MiB chunks at 8 iterations 97,056 in 3.7 s.
constexpr int kZopfliIterations = 8;

// Filtered rows: the match search also with zlib's Z_FILTERED, the smaller
// kept (at the default: tile_photo 323,421 -> 311,946 bytes, icons 116,841 ->
// 114,288, tile_fractal 314,478 -> 310,086; terminal and screens keep the
// default strategy's bytes).
constexpr int kFilteredMatchesFrom = 3;
// Z_FILTERED's chain: on filtered photographs a longer search finds
// matches that cost more than the literals they replace, so it grows
// larger as well as slower (tile_photo at the default, chains of 64: 299,534
// bytes, 128: 303,536, 256: 307,446, 768: 311,670; one thread 0.50 s at 768,
// 0.40 s at 256).  Icons lose a chunk's gain below 256 (106,153 -> 108,729).
// From effort 6, whose search is zlib 9's whole one, Z_FILTERED runs with
// both chains: the whole search alone is smaller on text (a terminal's
// glyphs), the short one on photographs.
constexpr int kFilteredChain = 256;
constexpr int kFilteredBothChainsFrom = 6;

constexpr size_t kSmallChunk = 256 * 1024;
constexpr size_t kLargeChunk = 1024 * 1024;

DeflateSettings matchSearch(int chain) {
    return DeflateSettings{9, Z_DEFAULT_STRATEGY, 4, 8, 258, chain};
}

} // namespace

// 1: zlib's fastest on every chunk; 2: the layout's first candidate alone;
// 3-5: both candidates, the match search's chains growing (5, the default,
// as measured above); 6: zlib 9's whole search as the second candidate,
// 7: the same on chunks of 1 MiB (fewer restarts of the window; more
// memory, see ParallelDeflate); 8: both candidates on the whole of every
// chunk, the smaller kept; 9: the same, and zopfli on every chunk the
// match search won (kZopfliIterations of its, in its helper; the chunk
// keeps zlib's bytes when that fails or is larger).
DeflatePlan pngDeflatePlan(const PngLayout &layout, int effort, int level) {
    DeflatePlan plan;
    const bool rgb = layout.header.colourType == kPngRgb;
    if (level >= 0) {
        plan.first = DeflateSettings{level, Z_DEFAULT_STRATEGY};
        return plan;
    }
    if (effort <= 1) {
        plan.first = rgb ? kFastRuns : kFastMatches;
        return plan;
    }
    plan.first = rgb ? kRuns : kBusyPalette;
    plan.compare = effort >= 3;
    plan.match = effort == 3   ? matchSearch(128)
                 : effort == 4 ? matchSearch(384)
                 : effort == 5 ? matchSearch(768)
                               : kLongestMatches;
    if (layout.filters == RowFilters::Adaptive && effort >= kFilteredMatchesFrom) {
        plan.match.alsoStrategy = Z_FILTERED;
        plan.match.alsoMaxChain = kFilteredChain;
        plan.match.alsoBothChains = effort >= kFilteredBothChainsFrom;
    }
    plan.marginPercent = effort <= 5 ? 1 : 0;
    plan.compareWhole = effort >= 8;
    plan.zopfliIterations = effort >= 9 ? kZopfliIterations : 0;
    plan.chunkSize = effort >= 7 ? kLargeChunk : kSmallChunk;
    return plan;
}

} // namespace vordel
