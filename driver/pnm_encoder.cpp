/*
 * Writes a short text header and then uncompressed RGB rows. The shape and palette kept at the
 * start decide for each row whether it is expanded into a reused buffer or passed on as it came.
 */
#include "driver/pnm_encoder.h"

#include <stdio.h>
#include <stdlib.h>

namespace vordel {

PnmEncoder::~PnmEncoder() {
    free(rgbRow_);
}

int16_t PnmEncoder::begin(const RasterShape &shape, const Palette &palette) {
    shape_ = shape;
    palette_ = palette;
    if (shape.indexed) {
        rgbRow_ = static_cast<uint8_t *>(malloc(size_t(shape.columns) * 3));
        if (rgbRow_ == nullptr)
            return DRV_ERR_NO_MEMORY;
    }
    // Even with two ten-digit sizes the PAM header stays under 100 characters, so n is never a
    // truncated length.
    char header[160];
    int n = pam_ ? snprintf(header, sizeof header,
                            "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
                            shape.columns, shape.rows)
                 : snprintf(header, sizeof header, "P6\n%d %d\n255\n", shape.columns, shape.rows);
    out_.write(header, size_t(n));
    return out_.failed() ? DRV_ERR_WRITE : 0;
}

int16_t PnmEncoder::writeRow(const uint8_t *row) {
    if (shape_.indexed) {
        expandIndexedRow(palette_, shape_.bits, shape_.columns, row, rgbRow_);
        row = rgbRow_;
    }
    // Three bytes per column leave out any padding at the end of the row.
    out_.write(row, size_t(shape_.columns) * 3);
    return out_.failed() ? DRV_ERR_WRITE : 0;
}

int16_t PnmEncoder::finish() {
    return out_.failed() ? DRV_ERR_WRITE : 0;
}

} // namespace vordel
