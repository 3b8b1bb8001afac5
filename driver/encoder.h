// An image encoder fed one row at a time, top row first.  Its memory is
// bounded whatever the picture's size: one row for PPM and PAM; for PNG the
// rows it holds until the last one (HeldRows, past its bound in a temporary
// file) and the compressor's chunks; WebP holds the picture (4 bytes a
// pixel) and what libwebp needs beside it; the in-memory output one band.
#ifndef KUVET_DRIVER_ENCODER_H
#define KUVET_DRIVER_ENCODER_H

#include "driver/host_poll.h"
#include "driver/output_file.h"
#include "driver/output_format.h"
#include "driver/palette.h"
#include "driver/raster_shape.h"

namespace vordel {

class Encoder {
  public:
    virtual ~Encoder() = default;
    // Each returns 0 or a driver error code (DRV_ERR_NO_MEMORY, or
    // DRV_ERR_WRITE when the output refused its bytes).
    virtual int16_t begin(const RasterShape &shape, const Palette &palette) = 0;
    // row points at shape.rowBytes bytes of packed pixels.
    virtual int16_t writeRow(const uint8_t *row) = 0;
    // `count` rows `stride` bytes apart, as one band brought them; by
    // default row after row.
    virtual int16_t writeBand(const uint8_t *rows, int count, size_t stride);
    virtual int16_t finish() = 0;

    // The encoder's own sentence for the last code it returned, "" when it
    // has none (a failed system call is the output's to explain).
    const char *sentence() const { return sentence_; }

  protected:
    // Keeps the sentence and returns `code`, for a limit the encoder meets.
    int16_t refuse(int16_t code, const char *format, ...) __attribute__((format(printf, 3, 4)));

  private:
    char sentence_[256] = {};
};

// Where an encoder's output goes and whom it tells of its progress.
struct EncoderTarget {
    OutputFile &out;               // every format but the in-memory one
    const DRVMEMORYOUTPUT &memory; // the in-memory output's host record
    HostPoll host;                 // hears of the work an encoder does after the last row
};

// A new encoder for an output format (every one but the trace, which records
// calls rather than rows), or null without memory.
Encoder *newEncoder(const OutputFormat &format, const EncoderTarget &target);

} // namespace vordel

#endif
