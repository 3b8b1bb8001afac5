#include "driver/webp_encoder.h"

#include <errno.h>
#include <stdlib.h>

namespace vordel {

WebpEncoder::~WebpEncoder() {
    if (allocated_)
        WebPPictureFree(&picture_);
    free(rgbRow_);
}

int16_t WebpEncoder::begin(const RasterShape &shape, const Palette &palette) {
    shape_ = shape;
    palette_ = palette;
    if (shape.columns > WEBP_MAX_DIMENSION || shape.rows > WEBP_MAX_DIMENSION)
        return refuse(DRV_ERR_LIMIT,
                      "WebP holds at most %d pixels in either direction; the picture is %d by %d",
                      WEBP_MAX_DIMENSION, shape.columns, shape.rows);
    if (!WebPPictureInit(&picture_))
        return DRV_ERR_NO_MEMORY; // a libwebp of another ABI: nothing else fails here
    picture_.use_argb = 1;
    picture_.width = shape.columns;
    picture_.height = shape.rows;
    picture_.writer = &WebpEncoder::write;
    picture_.custom_ptr = this;
    picture_.progress_hook = &WebpEncoder::progress;
    picture_.user_data = this;
    allocated_ = WebPPictureAlloc(&picture_) != 0;
    if (!allocated_)
        return DRV_ERR_NO_MEMORY;
    if (shape.indexed) {
        rgbRow_ = static_cast<uint8_t *>(malloc(size_t(shape.columns) * 3));
        if (rgbRow_ == nullptr)
            return DRV_ERR_NO_MEMORY;
    }
    return 0;
}

int16_t WebpEncoder::writeRow(const uint8_t *row) {
    if (shape_.indexed) {
        expandIndexedRow(palette_, shape_.bits, shape_.columns, row, rgbRow_);
        row = rgbRow_;
    }
    uint32_t *argb = picture_.argb + size_t(rowsHeld_) * size_t(picture_.argb_stride);
    for (int x = 0; x < shape_.columns; ++x, row += 3)
        argb[x] = 0xFF000000u | uint32_t(row[0]) << 16 | uint32_t(row[1]) << 8 | row[2];
    content_.addRow(argb, size_t(shape_.columns));
    ++rowsHeld_;
    return 0;
}

int16_t WebpEncoder::finish() {
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return DRV_ERR_NO_MEMORY;
    applyWebpSettings(webpSettingsFor(effort_, content_), config);
    errno = 0;
    const bool encoded = WebPEncode(&config, &picture_) != 0;
    noteAllocationFailure();
    if (!encoded)
        return failure(picture_.error_code);
    if (allocationFailed_)
        return DRV_ERR_NO_MEMORY;
    return out_.failed() ? DRV_ERR_WRITE : 0;
}

// libwebp 1.2.4 does not always pass on a failed allocation: when its bit
// writer cannot grow, it can go on and report success for a cut stream.
// malloc sets ENOMEM when it fails, and nothing else libwebp calls does, so
// errno is looked at whenever libwebp hands control back (before the host
// or the output can change it) and cleared for the next stretch.
void WebpEncoder::noteAllocationFailure() {
    if (errno == ENOMEM)
        allocationFailed_ = true;
    errno = 0;
}

int WebpEncoder::write(const uint8_t *data, size_t size, const WebPPicture *picture) {
    auto *self = static_cast<WebpEncoder *>(picture->custom_ptr);
    self->noteAllocationFailure();
    self->out_.write(data, size);
    errno = 0;
    return self->out_.failed() ? 0 : 1;
}

// libwebp reports a percentage of its whole encoding; a non-zero answer
// goes on, zero aborts it.
int WebpEncoder::progress(int percent, const WebPPicture *picture) {
    auto *self = static_cast<WebpEncoder *>(picture->user_data);
    self->noteAllocationFailure();
    const bool stop = self->host_.stopRequested(percent);
    errno = 0;
    return stop ? 0 : 1;
}

int16_t WebpEncoder::failure(WebPEncodingError error) {
    switch (error) {
    case VP8_ENC_ERROR_USER_ABORT:
        return DRV_ERR_CANCELLED;
    case VP8_ENC_ERROR_BAD_WRITE:
        return DRV_ERR_WRITE;
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return DRV_ERR_NO_MEMORY;
    default:
        if (out_.failed())
            return DRV_ERR_WRITE;
        return refuse(DRV_ERR_LIMIT, "libwebp could not encode the picture (its error %d)",
                      int(error));
    }
}

} // namespace vordel
