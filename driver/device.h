// One open output device: where the picture goes, how it is encoded, and
// how far it got.  Every failure is queued on the instance's error queue
// and makes the picture "failed", which nothing but a new open clears, so a
// failed picture never reaches the target's name.
#ifndef KUVET_DRIVER_DEVICE_H
#define KUVET_DRIVER_DEVICE_H

#include "driver/encoder.h"
#include "driver/error_queue.h"
#include "driver/output_file.h"
#include "driver/output_format.h"
#include "driver/palette.h"
#include "driver/raster_shape.h"

#include <optional>

namespace vordel {

class Device {
  public:
    explicit Device(ErrorQueue &errors) : errors_(&errors) {}
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    ~Device() { abandon(); }

    // Status of DrvOpenDevice: 0, DRV_ERR_FORMAT, DRV_ERR_CREATE or
    // DRV_ERR_NO_MEMORY.  Nothing is queued for it.  `deviceValue` is the
    // host's DRVMEMORYOUTPUT for the in-memory output, unused otherwise;
    // `host` (may be null) hears of the progress of an encoder's own work.
    int16_t open(const char *target, const char *format, intptr_t deviceValue,
                 const HOSTSTATUS *host);
    bool isOpen() const { return open_; }
    bool tracing() const { return open_ && format_.kind == FormatKind::Trace; }
    bool inMemory() const { return open_ && format_.kind == FormatKind::Memory; }
    OutputFile *traceFile() { return tracing() ? &out_ : nullptr; }
    // The output's first failed system call since the last open.
    const OutputFile &output() const { return out_; }
    // The encoder's sentence for the first error queued since the open, and
    // that error's code (0 when it had no sentence).
    const char *sentence() const { return sentence_; }
    int16_t sentenceCode() const { return sentenceCode_; }

    // Each returns the error code it queued, or 0.  `palette` is the colour
    // table in force; the raster keeps its own copy from its begin call.
    int16_t beginRaster(const CELL *counts, const CELL *precision, const Palette &palette);
    // With `crc` non-null an accepted band's CRC-32 is stored there (the
    // trace); a band that is refused is never read.
    int16_t rasterRows(const CELL *counts, const CELL *precision, const uint8_t *rows,
                       std::optional<uint32_t> *crc);
    int16_t endRaster();
    // Pushes buffered bytes out so that a failing output shows up as a
    // queued error before the device is closed.
    int16_t flushOutput(int16_t slot);
    // Queues DRV_ERR_WRITE once the output has failed (used after trace
    // lines, which are written by the caller).
    int16_t checkOutput(int16_t slot);

    // Finishes a picture that ended well (commit), discards any other.
    // Returns 0, or DRV_ERR_WRITE when finishing failed.
    int16_t close();
    // Discards whatever is open.
    void abandon();

  private:
    int16_t fail(int16_t code, int16_t slot);
    void noteSentence(int16_t code);
    bool endedWell() const;
    void reset();

    ErrorQueue *errors_; // the instance's, which outlives the device
    bool open_ = false;
    OutputFormat format_;
    OutputFile out_;
    DRVMEMORYOUTPUT memory_{}; // the host's record, the output instead of out_ when inMemory()
    Encoder *encoder_ = nullptr;
    RasterShape shape_;
    Palette palette_;
    bool rasterBegun_ = false;
    bool rasterEnded_ = false;
    bool finished_ = false; // every row arrived and the encoder wrote its end
    int rowsReceived_ = 0;
    bool failed_ = false;
    HostPoll host_;
    int16_t sentenceCode_ = 0;
    char sentence_[256] = {};
};

// CRC-32 of a band's pixel bits: each row's rowBytes, unused low bits of a
// row's last byte counted as zero, padding between rows left out.
uint32_t bandCrc(const RasterShape &shape, const uint8_t *rows, int count);
// CRC-32 of the red, green, blue bytes of `count` colour records.
uint32_t colorTableCrc(const COLORREC *records, int count);

} // namespace vordel

#endif
