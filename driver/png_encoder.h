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
#include "driver/png_layout.h"
#include "driver/png_stream.h"

namespace vordel {

struct PngOptions {
    int level = -1;     // 0-9 for every picture; -1 chooses by content
    bool reduce = true; // the lossless reductions of png_layout.h
    int threads = 0;    // at most this many compressing threads; 0: one per core

    static PngOptions of(const OutputFormat &format) {
        return PngOptions{format.pngLevel, format.pngReduce != 0, format.pngThreads};
    }
};

class PngEncoder final : public Encoder {
  public:
    PngEncoder(OutputFile &out, const PngOptions &options) : options_(options), stream_(out) {
        held_.reportTo(&out);
    }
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

// The compressor settings for a layout: the level asked for, or the best
// measured for its kind of content.
DeflateSettings deflateSettingsFor(const PngLayout &layout, const PngOptions &options);
// The compressing threads a picture may use: png:threads, else the cores
// this process may run on.
int compressingThreads(const PngOptions &options);

} // namespace vordel

#endif
