// Binary PPM (P6) and PAM (P7, TUPLTYPE RGB): 8-bit red, green, blue.
// Indexed rasters are looked up in the colour table row by row.
#ifndef KUVET_DRIVER_PNM_ENCODER_H
#define KUVET_DRIVER_PNM_ENCODER_H

#include "driver/encoder.h"

namespace vordel {

class PnmEncoder final : public Encoder {
  public:
    PnmEncoder(OutputFile &out, bool pam) : out_(out), pam_(pam) {}
    ~PnmEncoder() override;
    int16_t begin(const RasterShape &shape, const Palette &palette) override;
    int16_t writeRow(const uint8_t *row) override;
    int16_t finish() override;

  private:
    OutputFile &out_;
    bool pam_;
    RasterShape shape_;
    Palette palette_;
    uint8_t *rgbRow_ = nullptr; // one expanded row, indexed rasters only
};

} // namespace vordel

#endif
