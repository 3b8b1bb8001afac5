// The in-memory output: the picture goes to the host's callbacks
// (DRVMEMORYOUTPUT, reached through the device value) instead of a file.
// Indexed rows are widened to one index per byte and handed over with the
// colour table; direct rows are red, green, blue bytes already.  Only one
// band is converted at a time, so memory stays bounded by the band size.
#ifndef KUVET_DRIVER_MEMORY_OUTPUT_H
#define KUVET_DRIVER_MEMORY_OUTPUT_H

#include "driver/palette.h"
#include "driver/raster_shape.h"

#include <kuvet/driver.h>
#include <stddef.h>
#include <stdint.h>

namespace vordel {

class MemoryOutput {
  public:
    MemoryOutput() = default;
    MemoryOutput(const MemoryOutput &) = delete;
    MemoryOutput &operator=(const MemoryOutput &) = delete;
    ~MemoryOutput() { close(); }

    // 0, or DRV_ERR_CREATE for a device value that is no usable record.
    int16_t open(intptr_t deviceValue);
    // Each returns 0 or a driver error code: DRV_ERR_NO_MEMORY, or
    // DRV_ERR_WRITE when the host's callback refused.
    int16_t begin(const RasterShape &shape, const Palette &palette);
    int16_t band(const uint8_t *rows, int firstRow, int count);
    void close();

  private:
    bool reserve(size_t bytes);

    DRVMEMORYOUTPUT host_{};
    RasterShape shape_;
    int bytesPerPixel_ = 0;
    uint8_t *band_ = nullptr; // the converted rows of one band
    size_t capacity_ = 0;
};

} // namespace vordel

#endif
