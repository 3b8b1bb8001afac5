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

// Zopfli on chunks of 256 KiB (as many as at the default, so every core
// has one), 8 iterations: desk 98,076 bytes in 1.3 s on 15 busy cores,
// where zopflipng -y makes 97,204 in 12.5 s; 3 iterations 98,848 in
// 0.65 s, 1 MiB chunks 97,152 at 15 iterations but 4.4 s (one chunk a
// core for 8 cores only).
constexpr int kZopfliIterations = 8;

// Filtered rows: the match search also with zlib's Z_FILTERED, the smaller
// kept (at the default: tile_photo 323,421 -> 311,946 bytes, icons 116,841 ->
// 114,288, tile_fractal 314,478 -> 310,086; terminal and screens keep the
// default strategy's bytes).
constexpr int kFilteredMatchesFrom = 3;

constexpr size_t kSmallChunk = 256 * 1024;
constexpr size_t kLargeChunk = 1024 * 1024;

// Zopfli's chunks: 256 KiB (as many as at the default, so every core has
// several), effort 8's 1 MiB on pictures of kLargeStream bytes of rows or
// more, which have enough of them still and restart their window and trees
// a quarter as often (late257, 99.5 MB of rows in bands: 112,910 bytes on
// 256 KiB chunks, 106,075 on 1 MiB; effort 8 106,119).  Larger chunks on
// smaller pictures cost more time than they save (desk_x4, 33 MB: 384 KiB
// chunks 249,495 bytes in 7.3 s, 256 KiB 252,181 in 5.4 s).
constexpr uint64_t kLargeStream = 64u << 20;

size_t zopfliChunkSize(const PngLayout &layout) {
    const uint64_t stream = uint64_t(layout.header.height) * (layout.rowBytes + 1);
    return stream >= kLargeStream ? kLargeChunk : kSmallChunk;
}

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
// match search won (kZopfliIterations of its, in its helper, on chunks of
// zopfliChunkSize; the chunk keeps zlib's bytes when that fails).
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
    if (layout.filters == RowFilters::Adaptive && effort >= kFilteredMatchesFrom)
        plan.match.alsoStrategy = Z_FILTERED;
    plan.marginPercent = effort <= 5 ? 1 : 0;
    plan.compareWhole = effort >= 8;
    plan.zopfliIterations = effort >= 9 ? kZopfliIterations : 0;
    plan.chunkSize = effort == 7 || effort == 8 ? kLargeChunk
                     : effort == 9              ? zopfliChunkSize(layout)
                                                : kSmallChunk;
    return plan;
}

} // namespace vordel
