// The parallel compressor on its own, without the driver around it: streams
// of chunks of several kinds, written in pieces of awkward sizes, must join
// into one zlib stream that inflates to exactly the input, with the same
// bytes on one thread, on many, and when several streams share the pool's
// threads at once.
#include "driver/compression_pool.h"
#include "driver/parallel_deflate.h"
#include "thread_count.h"

#include <gtest/gtest.h>
#include <kuvet/driver.h>

#include <stdint.h>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

using vordel::DeflatePlan;
using vordel::DeflateSettings;
using vordel::ParallelDeflate;

// The pieces in order, the trailer after the last.
class Collected final : public vordel::DeflateSink {
  public:
    std::vector<uint8_t> bytes;
    int pieces = 0;
    bool piece(const uint8_t *data, size_t size, const uint8_t *trailer,
               size_t trailerSize) override {
        bytes.insert(bytes.end(), data, data + size);
        if (trailer != nullptr)
            bytes.insert(bytes.end(), trailer, trailer + trailerSize);
        ++pieces;
        return true;
    }
};

uint32_t nextRandom(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Chunks of every kind one after another, each about `part` bytes: noise
// (stored blocks), zeros, a short tile repeated (matches one period back),
// a long tile repeated from the part before (matches across the chunk's
// window), and text-like runs.
std::vector<uint8_t> mixedStream(size_t part, uint32_t seed) {
    std::vector<uint8_t> data;
    uint32_t state = seed;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < part; ++i)
            data.push_back(uint8_t(nextRandom(state)));
        data.insert(data.end(), part, 0);
        std::vector<uint8_t> tile(97);
        for (uint8_t &b : tile)
            b = uint8_t(nextRandom(state));
        for (size_t i = 0; i < part; ++i)
            data.push_back(tile[i % tile.size()]);
        const size_t back = data.size() - 20000;
        for (size_t i = 0; i < part; ++i)
            data.push_back(data[back + i % 20000]);
        for (size_t i = 0; i < part; ++i)
            data.push_back(uint8_t("the quick brown fox "[nextRandom(state) % 20]));
    }
    return data;
}

std::vector<uint8_t> inflated(const std::vector<uint8_t> &stream) {
    std::vector<uint8_t> out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return out;
    z.next_in = const_cast<uint8_t *>(stream.data());
    z.avail_in = uInt(stream.size());
    uint8_t piece[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole)
        out.assign(1, 0xEE); // never equal to an input here
    return out;
}

// The stream of `data` written in pieces of 1, 7, 4096 and 100,003 bytes
// in turn, so chunk ends fall inside pieces and between them.
std::vector<uint8_t> compressed(const std::vector<uint8_t> &data, const DeflatePlan &plan,
                                int threads) {
    Collected sink;
    ParallelDeflate deflate(sink, plan,
                            vordel::compressorShape(threads, data.size(), plan.chunkSize));
    EXPECT_EQ(deflate.begin(), 0);
    const size_t steps[] = {1, 7, 4096, 100003};
    size_t at = 0;
    for (int i = 0; at < data.size(); ++i) {
        const size_t n = std::min(steps[i % 4], data.size() - at);
        EXPECT_EQ(deflate.write(data.data() + at, n), 0);
        at += n;
    }
    EXPECT_EQ(deflate.finish(), 0);
    EXPECT_GT(sink.pieces, 2);
    return sink.bytes;
}

struct PlanCase {
    const char *name;
    DeflatePlan plan;
};

// The settings the efforts combine: one zlib level, run-length coding
// against a match search chosen on samples, both on whole chunks, and the
// match search also with a second strategy at two chains.
std::vector<PlanCase> plans() {
    std::vector<PlanCase> cases;
    DeflatePlan fastest;
    fastest.first.level = 1;
    fastest.chunkSize = 64 * 1024;
    cases.push_back({"level 1", fastest});
    DeflatePlan sampled;
    sampled.first.level = 6;
    sampled.first.strategy = Z_RLE;
    sampled.match.level = 6;
    sampled.match.maxChain = 128;
    sampled.match.goodLength = 8;
    sampled.match.maxLazy = 16;
    sampled.match.niceLength = 128;
    sampled.compare = true;
    sampled.chunkSize = 64 * 1024;
    cases.push_back({"runs or matches by samples", sampled});
    DeflatePlan whole = sampled;
    whole.compareWhole = true;
    whole.match = DeflateSettings{};
    whole.match.level = 9;
    whole.chunkSize = 128 * 1024;
    cases.push_back({"both on whole chunks", whole});
    DeflatePlan filtered = whole;
    filtered.match.maxChain = 256;
    filtered.match.alsoStrategy = Z_FILTERED;
    filtered.match.alsoMaxChain = 16;
    filtered.match.alsoBothChains = true;
    cases.push_back({"matches also filtered, with a shorter chain and the whole", filtered});
    return cases;
}

TEST(ParallelDeflate, JoinedStreamInflatesToTheInputOnOneThreadAndOnMany) {
    const std::vector<uint8_t> data = mixedStream(150000, 5);
    for (const PlanCase &c : plans()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> one = compressed(data, c.plan, 1);
        EXPECT_TRUE(inflated(one) == data);
        for (int threads : {2, 6, 16}) {
            const std::vector<uint8_t> many = compressed(data, c.plan, threads);
            EXPECT_TRUE(many == one) << threads << " threads changed the bytes";
        }
    }
}

// An empty stream and one that ends exactly at a chunk's end are whole too.
TEST(ParallelDeflate, StreamsEndingAtAChunksEndOrEmptyAreWhole) {
    for (const size_t size : {size_t(0), size_t(1), size_t(64 * 1024), size_t(3 * 64 * 1024)}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> data = mixedStream(40000, 9);
        data.resize(size);
        const DeflatePlan plan = plans()[1].plan;
        Collected sink;
        ParallelDeflate deflate(sink, plan, vordel::compressorShape(4, size, plan.chunkSize));
        ASSERT_EQ(deflate.begin(), 0);
        ASSERT_EQ(deflate.write(data.data(), data.size()), 0);
        ASSERT_EQ(deflate.finish(), 0);
        EXPECT_TRUE(inflated(sink.bytes) == data);
    }
}

// Streams on several threads at once share the pool's threads; each one's
// bytes are those it makes alone on one thread.
TEST(ParallelDeflate, StreamsSharingThePoolAtOnceMakeTheBytesOfEachAlone) {
    const std::vector<PlanCase> cases = plans();
    std::vector<std::vector<uint8_t>> inputs, alone;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        inputs.push_back(mixedStream(60000 + 17000 * seed, seed));
        alone.push_back(compressed(inputs.back(), cases[seed % cases.size()].plan, 1));
    }
    for (int round = 0; round < 3; ++round) {
        std::vector<std::vector<uint8_t>> shared(inputs.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < inputs.size(); ++i)
            threads.emplace_back([&, i] {
                shared[i] =
                    compressed(inputs[i], cases[(i + 1) % cases.size()].plan, int(3 + i % 3 * 5));
            });
        for (std::thread &t : threads)
            t.join();
        for (size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_TRUE(shared[i] == alone[i]) << "stream " << i << " round " << round;
            EXPECT_TRUE(inflated(shared[i]) == inputs[i]) << "stream " << i;
        }
    }
}

// The pool's threads exist only while a stream uses them.
TEST(ParallelDeflate, NoThreadOfThePoolOutlivesTheStreams) {
    const int before = threadsOfThisProcess();
    const std::vector<uint8_t> data = mixedStream(100000, 3);
    {
        Collected sink;
        const DeflatePlan plan = plans()[0].plan;
        ParallelDeflate deflate(sink, plan,
                                vordel::compressorShape(8, data.size(), plan.chunkSize));
        ASSERT_EQ(deflate.begin(), 0);
        ASSERT_EQ(deflate.write(data.data(), data.size() / 2), 0);
        EXPECT_GT(threadsOfThisProcess(), before) << "the pool started threads";
        // Dropped unfinished: the destructor ends the work and leaves.
    }
    EXPECT_EQ(threadsOfThisProcess(), before);
    compressed(data, plans()[1].plan, 8);
    EXPECT_EQ(threadsOfThisProcess(), before);
}

} // namespace
