// A PNG written in one pass once its layout is known: signature, IHDR,
// PLTE, then rows in their final form, filtered here and compressed by
// ParallelDeflate, whose pieces go out gathered into IDAT chunks of up to
// kIdatBytes (a chunk a piece cost late257 381 headers, 4.6 KB, and small
// pictures of many pieces 5% of their size), then IEND.
#ifndef KUVET_DRIVER_PNG_STREAM_H
#define KUVET_DRIVER_PNG_STREAM_H

#include "driver/output_file.h"
#include "driver/parallel_deflate.h"
#include "driver/png_layout.h"
#include "driver/png_row_filter.h"

namespace vordel {

class PngStream final : private DeflateSink {
  public:
    explicit PngStream(OutputFile &out) : out_(out) {}
    PngStream(const PngStream &) = delete;
    PngStream &operator=(const PngStream &) = delete;
    ~PngStream();

    bool started() const { return deflate_ != nullptr; }
    // Each returns 0 or a driver error code.
    int16_t begin(const PngLayout &layout, const DeflatePlan &plan, int threads);
    int16_t row(const uint8_t *packed); // layout.rowBytes bytes
    int16_t finish();
    // While rows arrive: a chunk that keeps the drawing thread waiting asks
    // `host` whether to stop (ParallelDeflate::pollWhileWaiting).
    void pollWhileWaiting(HostPoll host) { host_ = host; }
    // From now on, whether the stream has begun or not: the compression
    // tells `host` how far it got and stops when it asks (ParallelDeflate::
    // reportTo).
    void reportTo(HostPoll host);

    static constexpr size_t kIdatBytes = 256 * 1024;

  private:
    bool piece(const uint8_t *data, size_t size, const uint8_t *trailer,
               size_t trailerSize) override;

    OutputFile &out_;
    ParallelDeflate *deflate_ = nullptr;
    RowFilter filter_;
    size_t rowBytes_ = 0;
    uint64_t streamBytes_ = 0;
    HostPoll host_;
    bool reporting_ = false;
    uint8_t *previous_ = nullptr; // the row above, unfiltered
    bool havePrevious_ = false;
    uint8_t *idat_ = nullptr; // kIdatBytes: pieces not yet written
    size_t idatSize_ = 0;

    void writeIdat(const uint8_t *data, size_t size, const uint8_t *more = nullptr,
                   size_t moreSize = 0);
};

} // namespace vordel

#endif
