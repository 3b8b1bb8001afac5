#include "driver/deflate_chunk.h"

#include <stdlib.h>
#include <utility>

namespace vordel {

bool DeflateOutput::reserve(size_t wanted) {
    if (wanted <= capacity)
        return true;
    void *grown = realloc(data, wanted);
    if (grown == nullptr)
        return false;
    data = static_cast<uint8_t *>(grown);
    capacity = wanted;
    return true;
}

void DeflateOutput::release() {
    free(data);
    *this = DeflateOutput{};
}

bool matchWinsOnSamples(const DeflatePlan &plan, size_t firstSize, size_t matchSize,
                        size_t sampled) {
    const bool compressible = firstSize * 4 <= sampled;
    const int margin = compressible ? -kCloseSamplesPercent : plan.marginPercent;
    return matchSize * 100 < firstSize * size_t(100 - margin);
}

bool matchSureOnSamples(size_t firstSize, size_t matchSize, size_t sampled) {
    return firstSize * 4 <= sampled &&
           matchSize * 100 < firstSize * size_t(100 - kSureSamplesPercent);
}

DeflateSettings oneStrategy(const DeflateSettings &settings, int which) {
    DeflateSettings one = settings;
    if (which < 0 || settings.alsoStrategy < 0)
        return one;
    one.alsoStrategy = -1;
    if (which == 1) {
        one.strategy = settings.alsoStrategy;
        if (settings.alsoMaxChain > 0 && settings.alsoMaxChain < settings.maxChain)
            one.maxChain = settings.alsoMaxChain;
    }
    return one;
}

int strategyOnSamples(size_t defaultSize, size_t alsoSize) {
    const size_t keep = size_t(100 - kStrategySamplesPercent);
    if (alsoSize * 100 < defaultSize * keep)
        return 1;
    if (defaultSize * 100 < alsoSize * keep)
        return 0;
    return -1;
}

size_t initialChunkCapacity(size_t size) {
    return compressBound(uLong(size)) + 64;
}

namespace {

// zlib's own limit on one call's buffer sizes is an unsigned int.
constexpr size_t kMostPerCall = 1u << 30;

// The second strategy is for whole chunks: on the few kilobytes a chunk's
// samples hold (which choose between runs and matches) it would double
// their time on busy pictures and tell nothing the whole chunk does not.
constexpr size_t kLeastForSecondStrategy = 64 * 1024;

uInt clampedRoom(size_t room) {
    return uInt(room < kMostPerCall ? room : kMostPerCall);
}

bool deflateWith(z_stream &z, const DeflateSettings &settings, int strategy,
                 const uint8_t *dictionary, size_t dictionarySize, const uint8_t *in, size_t size,
                 bool last, DeflateOutput &out) {
    out.size = 0;
    // Right after a reset, deflateParams only sets the level and strategy
    // (and the level's match search, which deflateTune may then change).
    if (deflateReset(&z) != Z_OK || deflateParams(&z, settings.level, strategy) != Z_OK)
        return false;
    if (settings.maxChain > 0)
        deflateTune(&z, settings.goodLength, settings.maxLazy, settings.niceLength,
                    settings.maxChain);
    if (dictionarySize > 0 && deflateSetDictionary(&z, dictionary, uInt(dictionarySize)) != Z_OK)
        return false;
    if (!out.reserve(initialChunkCapacity(size)))
        return false;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    z.next_in = const_cast<Bytef *>(in);
    size_t inputLeft = size;
    for (;;) {
        if (out.size == out.capacity && !out.reserve(out.capacity + out.capacity / 4 + 4096))
            return false;
        const uInt inputNow = clampedRoom(inputLeft);
        z.avail_in = inputNow;
        const uInt room = clampedRoom(out.capacity - out.size);
        z.next_out = out.data + out.size;
        z.avail_out = room;
        const int status = deflate(&z, inputNow == inputLeft ? flush : Z_NO_FLUSH);
        out.size += room - z.avail_out;
        inputLeft -= inputNow - z.avail_in;
        if (status == Z_STREAM_END)
            return last && inputLeft == 0;
        if (status != Z_OK && status != Z_BUF_ERROR)
            return false;
        if (z.avail_out == 0)
            continue; // more room, then on
        if (inputLeft > 0 && z.avail_in == 0)
            continue; // the next part of a very large input
        // A flush is complete only when zlib stopped with room to spare;
        // anything else that stops it with room left is a failure.
        return !last && inputLeft == 0;
    }
}

} // namespace

bool deflateChunk(z_stream &z, const DeflateSettings &settings, const uint8_t *dictionary,
                  size_t dictionarySize, const uint8_t *in, size_t size, bool last,
                  DeflateOutput &out) {
    if (!deflateWith(z, settings, settings.strategy, dictionary, dictionarySize, in, size, last,
                     out))
        return false;
    if (settings.alsoStrategy < 0 || size < kLeastForSecondStrategy)
        return true;
    const bool shorter = settings.alsoMaxChain > 0 && settings.alsoMaxChain < settings.maxChain;
    const int chains[2] = {shorter ? settings.alsoMaxChain : settings.maxChain,
                           shorter && settings.alsoBothChains ? settings.maxChain : 0};
    DeflateOutput other;
    bool ok = true;
    for (int i = 0; i < 2 && ok && chains[i] > 0; ++i) {
        DeflateSettings also = settings;
        also.maxChain = chains[i];
        ok = deflateWith(z, also, settings.alsoStrategy, dictionary, dictionarySize, in, size, last,
                         other);
        if (ok && other.size < out.size)
            std::swap(out, other);
    }
    other.release();
    return ok;
}

bool deflatedSizes(const DeflateSettings &settings, const uint8_t *const streams[2], size_t size,
                   size_t sizes[2]) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    DeflateOutput out;
    bool ok = true;
    for (int way = 0; way < 2 && ok; ++way) {
        ok = deflateChunk(z, settings, nullptr, 0, streams[way], size, true, out);
        sizes[way] = out.size;
    }
    out.release();
    deflateEnd(&z);
    return ok;
}

} // namespace vordel
