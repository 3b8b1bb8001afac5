// What an output may take from the machine, decided here for the driver and
// the host kuvet alike (the host compiles this file in): the threads that
// compress one picture, what a conversion run beside others is given, and
// the memory an encoder that holds its picture needs.
#ifndef KUVET_DRIVER_OUTPUT_POLICY_H
#define KUVET_DRIVER_OUTPUT_POLICY_H

#include "driver/output_format.h"

#include <stddef.h>
#include <stdint.h>

namespace vordel {

// The threads that may compress one picture: png:threads when given, else
// one per available core (core_count.h), from the pool that the pictures
// compressing at once share (compression_pool.h); 1 for the formats that
// compress on the drawing thread (WebP: libwebp's lossless encoder gains at
// most a few percent from its second thread).
int compressingThreads(const OutputFormat &format);

// Chunks in flight (two per thread), each about 550 KB with its compressed
// copy for chunks of 256 KiB: the bound keeps a picture's memory under 20 MB
// however many cores there are, and so the threads at 16.  Larger chunks
// get fewer slots, down to 2.
inline constexpr int kMostCompressorSlots = 32;
inline constexpr size_t kMostBytesInFlight = 32 * 256 * 1024;

struct CompressorShape {
    int threads = 1; // compressing threads beside the drawing one's own work
    int slots = 1;   // chunks in flight
};

// How a stream of `streamBytes` cut into chunks of `chunkSize` is compressed
// with at most `threads`: no more threads than chunks (a small picture is
// compressed where it is drawn), two chunks in flight per thread so every
// thread stays busy while the oldest is written, within kMostBytesInFlight.
CompressorShape compressorShape(int threads, uint64_t streamBytes, size_t chunkSize);

// The conversions a batch of `jobs` runs at once: `requested` (-j) when
// given, else one per available core; never more than the jobs, at least 1.
unsigned batchWorkers(unsigned requested, size_t jobs);

// The most memory one conversion of a width x height picture needs beyond
// the bounded buffers every format has (a few MB): what an encoder that
// holds the whole picture peaks at, measured (WebP: the ARGB picture and
// libwebp's search, at most 30 bytes a pixel, 60 at effort 9), or 0 for the
// formats that stream.  Hosts that run conversions side by side share out
// their memory with it.
uint64_t heldMemoryBytes(const OutputFormat &format, uint64_t width, uint64_t height);

} // namespace vordel

#endif
