// PNG through libpng: a palette image of the raster's own bit depth for
// indexed rasters, 8-bit RGB for direct ones.
#ifndef KUVET_DRIVER_PNG_ENCODER_H
#define KUVET_DRIVER_PNG_ENCODER_H

#include "driver/encoder.h"

#include <png.h>

namespace vordel {

class PngEncoder final : public Encoder {
  public:
    PngEncoder(OutputFile &out, int level) : out_(out), level_(level) {}
    ~PngEncoder() override;
    int16_t begin(const RasterShape &shape, const Palette &palette) override;
    int16_t writeRow(const uint8_t *row) override;
    int16_t finish() override;

  private:
    int16_t status() const;
    template <typename Call> int16_t guarded(Call call);

    OutputFile &out_;
    int level_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool broken_ = false; // libpng gave up; nothing more is written
};

} // namespace vordel

#endif
