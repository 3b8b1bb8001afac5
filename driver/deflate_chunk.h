// One chunk of a parallel zlib stream, deflated into a buffer that grows
// as zlib asks: no bound computed beforehand holds for every setting (zlib's
// compressBound is for its default memory level only, and incompressible
// data with a larger one overruns it), so the only end of a chunk is the
// one zlib reports: a sync flush that returned with output room to spare,
// or the stream's end.
#ifndef KUVET_DRIVER_DEFLATE_CHUNK_H
#define KUVET_DRIVER_DEFLATE_CHUNK_H

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

namespace vordel {

struct DeflateSettings {
    int level = 6;
    int strategy = 0; // Z_DEFAULT_STRATEGY
    // zlib's match search (deflateTune) when maxChain > 0, else the level's.
    int goodLength = 0, maxLazy = 0, niceLength = 0, maxChain = 0;
    // At 0 or above, a second strategy run with the same search, the
    // smaller output kept: Z_FILTERED, which takes matches of 5 bytes or
    // fewer as literals, is 2-5% smaller on filtered photographs and tiles
    // and 2% larger on text.  Inputs under 64 KB (a chunk's samples) take
    // `strategy` alone.
    int alsoStrategy = -1;
    // Above 0: the second strategy's chain, where it is shorter than
    // maxChain (a shorter search is both faster and smaller there on
    // filtered photographs, see png_effort.cpp); with alsoBothChains the
    // second strategy runs with both chains, the smallest of all kept.
    int alsoMaxChain = 0;
    bool alsoBothChains = false;
};

// How every chunk of one stream is compressed.  With `compare`, `match` is
// a second candidate for every chunk: a match search that finds what
// `first` cannot (repeated tiles, icons and rows).  Each chunk is
// compressed with the one that measures smaller on samples of it (the
// second only when it is at least `marginPercent` smaller there, or no
// more than kCloseSamplesPercent larger where the samples compress well),
// and with both when the samples favour `match`, the smaller kept; the
// choice depends on the chunk's bytes alone.
struct DeflatePlan {
    DeflateSettings first;
    DeflateSettings match;
    bool compare = false;
    bool compareWhole = false; // both on the whole of every chunk, no samples
    int marginPercent = 1;
    // Above 0: zopfli with this many iterations as a third try on every
    // chunk the match search won (see zopfli_client.h).
    int zopfliIterations = 0;
    size_t chunkSize = 256 * 1024; // every chunk's but the last, in stream bytes
};

// Whether the samples of a chunk (`sampled` bytes, `firstSize` with
// plan.first, `matchSize` with plan.match) choose the match search for it.
// Where the samples shrink to a quarter or less (screens, tiles, icons) the
// whole chunk can hold repeats further back than a sample's window: there
// the match search is also tried when it is up to kCloseSamplesPercent
// larger on them (bench/compare's icons, a gradient with icons in a grid:
// a tie on the samples, 7% smaller with matches on the whole; the default
// 114,000 -> 106,153 bytes, ImageMagick 107,754).  Busy chunks, where the
// search is slowest and gains least, keep the plan's margin.
inline constexpr int kCloseSamplesPercent = 5;
bool matchWinsOnSamples(const DeflatePlan &plan, size_t firstSize, size_t matchSize,
                        size_t sampled);

// Whether samples that choose the match search choose it surely enough
// that the first candidate need not be tried on the whole chunk too: they
// shrink to a quarter or less and the match search is at least
// kSureSamplesPercent smaller on them.  Measured on every input of
// bench/compare at the default effort, the whole-chunk trial won only
// chunks tied on their samples (late257's one-colour chunks, 296 bytes
// against 304) and cost desk8 a quarter of its time on one thread.
inline constexpr int kSureSamplesPercent = 1;
bool matchSureOnSamples(size_t firstSize, size_t matchSize, size_t sampled);

// `settings` with one of its strategies alone (0: `strategy`, 1:
// `alsoStrategy` with its chain), or as they are (-1).
DeflateSettings oneStrategy(const DeflateSettings &settings, int which);

// Which strategy of a match search with two the whole chunk takes, from
// their sizes on its samples (-1: both, the smaller kept).  One that is
// kStrategySamplesPercent smaller on them was smaller on the whole chunk
// on every chunk of bench/compare's inputs (tile_photo, tile_fractal and
// icons: Z_FILTERED; screens, noise tiles: the default), and saves a whole
// pass (tile_photo on one thread 0.38 -> 0.21 s); terminals, where each
// wins some chunks, keep both.
inline constexpr int kStrategySamplesPercent = 2;
int strategyOnSamples(size_t defaultSize, size_t alsoSize);

// Compressed bytes, malloc'd, grown by realloc; freed by its owner.
struct DeflateOutput {
    uint8_t *data = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    // At least `wanted` bytes of room in all; false without memory.
    bool reserve(size_t wanted);
    void release();
};

// The buffer a chunk of `size` input bytes starts with: enough for most
// settings and contents, grown by deflateChunk where it is not.
size_t initialChunkCapacity(size_t size);

// Deflates `in` with `settings` (with each of its strategies, the smaller
// kept) after the preset `dictionary` (may be
// empty), ended with a sync flush, or with the stream's end when `last`,
// into `out` (replacing what it held).  `z` is a raw deflate stream of a
// 32 KB window and memory level 9, whatever its level and strategy.  False when memory or zlib
// fails: out then holds no usable stream.
bool deflateChunk(z_stream &z, const DeflateSettings &settings, const uint8_t *dictionary,
                  size_t dictionarySize, const uint8_t *in, size_t size, bool last,
                  DeflateOutput &out);

// The sizes of two streams each deflated whole and alone with `settings`
// (a trial of two ways of writing the same rows).  False when memory or
// zlib fails.
bool deflatedSizes(const DeflateSettings &settings, const uint8_t *const streams[2], size_t size,
                   size_t sizes[2]);

} // namespace vordel

#endif
