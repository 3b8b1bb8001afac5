// The in-memory output as an encoder: the picture goes to the host's
// callbacks (DRVMEMORYOUTPUT, reached through the device value) instead of
// a file.  Indexed rows are widened to one index per byte and handed over
// with the colour table; direct rows are red, green, blue bytes already.
// The host gets the rows a band at a time, as they came; only one band is
// converted at a time, so memory stays bounded by the band size.
#ifndef KUVET_DRIVER_MEMORY_ENCODER_H
#define KUVET_DRIVER_MEMORY_ENCODER_H

#include "driver/encoder.h"

#include <kuvet/driver.h>

namespace vordel {

// The host's record behind a device value, or false for one that is no
// usable record.
bool memoryOutputOf(intptr_t deviceValue, DRVMEMORYOUTPUT &record);

class MemoryEncoder final : public Encoder {
  public:
    explicit MemoryEncoder(const DRVMEMORYOUTPUT &host) : host_(host) {}
    ~MemoryEncoder() override;
    // Each returns 0 or a driver error code: DRV_ERR_NO_MEMORY, or
    // DRV_ERR_WRITE when the host's callback refused.
    int16_t begin(const RasterShape &shape, const Palette &palette) override;
    int16_t writeRow(const uint8_t *row) override;
    int16_t writeBand(const uint8_t *rows, int count, size_t stride) override;
    int16_t finish() override { return 0; }

  private:
    bool reserve(size_t bytes);

    DRVMEMORYOUTPUT host_;
    RasterShape shape_;
    int bytesPerPixel_ = 0;
    int rowsSent_ = 0;
    uint8_t *band_ = nullptr; // the converted rows of one band
    size_t capacity_ = 0;
};

} // namespace vordel

#endif
