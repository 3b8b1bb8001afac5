/*
 * Works out thread counts, chunk slots and memory needs by plain arithmetic on its arguments,
 * asking availableCores only when no count was given. compressingThreads supplies a count that
 * compressorShape can then fit to a stream.
 */
#include "driver/output_policy.h"

#include "driver/core_count.h"

namespace vordel {

int compressingThreads(const OutputFormat &format) {
    if (format.kind != FormatKind::Png)
        return 1;
    return format.pngThreads > 0 ? format.pngThreads : availableCores();
}

CompressorShape compressorShape(int threads, uint64_t streamBytes, size_t chunkSize) {
    CompressorShape shape;
    // Rounds up, counting one extra chunk for an exact multiple; chunkSize must not be zero.
    const uint64_t chunks = streamBytes / chunkSize + 1;
    shape.threads = threads < 1 ? 1 : uint64_t(threads) > chunks ? int(chunks) : threads;
    const size_t fit = kMostBytesInFlight / chunkSize;
    const int most = fit < 2                              ? 2
                     : fit < size_t(kMostCompressorSlots) ? int(fit)
                                                          : kMostCompressorSlots;
    // With 256 KiB chunks fit is 32, so 4 threads get 8 slots and 20 threads get 32. With 4 MiB
    // chunks fit is 2, and more threads still share 2 slots.
    shape.slots = shape.threads == 1 ? 1 : 2 * shape.threads < most ? 2 * shape.threads : most;
    return shape;
}

unsigned batchWorkers(unsigned requested, size_t jobs) {
    uint64_t workers = requested > 0 ? requested : unsigned(availableCores());
    if (workers > jobs)
        workers = jobs;
    // Zero jobs would leave zero workers, so one is the floor.
    return workers < 1 ? 1 : unsigned(workers);
}

uint64_t heldMemoryBytes(const OutputFormat &format, uint64_t width, uint64_t height) {
    // Effort 9 may encode with method 6, whose search peaked at 56 bytes a
    // pixel (1920x1080 noise); every other setting at 30.
    constexpr uint64_t kWebpBytesPerPixel = 30, kWebpMethodSixBytesPerPixel = 60;
    constexpr uint64_t kWebpFixedBytes = 16ull << 20;
    if (format.kind != FormatKind::Webp)
        return 0;
    const uint64_t perPixel =
        format.webpEffort >= 9 ? kWebpMethodSixBytesPerPixel : kWebpBytesPerPixel;
    return width * height * perPixel + kWebpFixedBytes;
}

} // namespace vordel
