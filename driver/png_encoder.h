// PNG output.  With the reductions on, the encoder holds the picture (as
// colour numbers or as its indices, see HeldRows) until its last row shows
// the smallest lossless layout, and writes it then; an RGB picture streams
// as RGB from the row where its 257th colour appears.  With them off, every
// row is written as it arrives.
//
// Points where the course changes, for an RGB picture: at most 2, 4, 16 and
// 256 colours give a 1-, 2-, 4- or 8-bit palette (or greyscale when all are
// grey); the 257th colour ends the holding, the held rows are written as
// RGB and the rest streams.  An indexed picture is always held whole: the
// entries it uses are known only at its end.
#ifndef KUVET_DRIVER_PNG_ENCODER_H
#define KUVET_DRIVER_PNG_ENCODER_H

#include "driver/colour_census.h"
#include "driver/encoder.h"
#include "driver/held_rows.h"
#include "driver/output_policy.h"
#include "driver/png_layout.h"
#include "driver/png_stream.h"

namespace vordel {

struct PngOptions {
    int level = -1;     // 0-9 for every chunk; -1: the effort's settings
    bool reduce = true; // the lossless reductions of png_layout.h
    int threads = 1;    // at most this many compressing threads (output_policy.h)
    int effort = 5;     // 1-9, see png_effort.h

    static PngOptions of(const OutputFormat &format) {
        return PngOptions{format.pngLevel, format.pngReduce != 0, compressingThreads(format),
                          format.pngEffort};
    }
};

class PngEncoder final : public Encoder {
  public:
    PngEncoder(OutputFile &out, const PngOptions &options) : options_(options), stream_(out) {}
    ~PngEncoder() override;
    int16_t begin(const RasterShape &shape, const Palette &palette) override;
    int16_t writeRow(const uint8_t *row) override;
    int16_t finish() override;

  private:
    enum class Course { Streaming, HoldingIndices, HoldingColours };

    int16_t start(const PngLayout &layout);
    int16_t holdIndices(const uint8_t *row);
    int16_t holdColours(const uint8_t *row);
    int16_t streamAsRgb(const uint8_t *row);
    int16_t writeHeld();
    int16_t chooseFilters();
    static void packHeldRow(void *self, int row, uint8_t *out);

    PngOptions options_;
    PngStream stream_;
    RasterShape shape_;
    Palette palette_;
    Course course_ = Course::Streaming;
    PngLayout *layout_ = nullptr; // large: kept off the stack
    ColourCensus *census_ = nullptr;
    HeldRows held_;
    bool used_[256] = {};
    uint8_t *values_ = nullptr; // one row, one byte a pixel
    uint8_t *packed_ = nullptr; // one row in its final form (or RGB)
};

} // namespace vordel

#endif
