// PNG output: the reductions stage (reduction_stage.h) in front of a PNG
// stream, the reduced form turned into PNG's colour type, depth, palette
// and row filters (png_layout.h).  With the reductions on, the picture is
// held until its last row shows its smallest lossless form; an RGB picture
// streams from its 257th colour on; with them off, every row is written as
// it arrives.  What is compressed after the last row (a held picture's
// whole stream, the chunks still in flight of one that streamed) reports
// its progress to the host and stops when the host asks.
#ifndef KUVET_DRIVER_PNG_ENCODER_H
#define KUVET_DRIVER_PNG_ENCODER_H

#include "driver/encoder.h"
#include "driver/output_policy.h"
#include "driver/png_layout.h"
#include "driver/png_stream.h"
#include "driver/reduction_stage.h"

namespace vordel {

struct PngOptions {
    int level = -1;     // 0-9 for every chunk; -1: the effort's settings
    bool reduce = true; // the lossless reductions of reduction.h
    int threads = 1;    // at most this many compressing threads (output_policy.h)
    int effort = 5;     // 1-9, see png_effort.h

    static PngOptions of(const OutputFormat &format) {
        return PngOptions{format.pngLevel, format.pngReduce != 0, compressingThreads(format),
                          format.pngEffort};
    }
};

class PngEncoder final : public Encoder, private ReducedRows {
  public:
    PngEncoder(OutputFile &out, const PngOptions &options, HostPoll host)
        : options_(options), host_(host), stream_(out), stage_(*this) {
        stage_.reportTo(&out);
        stream_.pollWhileWaiting(host);
    }
    ~PngEncoder() override;
    int16_t begin(const RasterShape &shape, const Palette &palette) override;
    int16_t writeRow(const uint8_t *row) override;
    int16_t finish() override;

  private:
    int16_t start(const Reduction &reduction) override;
    int16_t row(const uint8_t *packed) override;
    int16_t choosePaletteOrder(const Reduction &reduction);
    int16_t chooseFilters();
    static void packHeldRow(void *self, int row, uint8_t *out);

    PngOptions options_;
    HostPoll host_;
    PngStream stream_;
    ReductionStage stage_;
    RasterShape shape_;
    int rowsGiven_ = 0;
    PngLayout *layout_ = nullptr; // large: kept off the stack
};

} // namespace vordel

#endif
