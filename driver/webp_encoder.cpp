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

namespace {

// The sample the candidates are measured on: a strip of columns down the
// middle of the whole picture, so what repeats from row to row (a tile, a
// wallpaper under windows) repeats in it as often as in the picture.  A
// band of rows does not show it: on a 1920x1080 tiled wallpaper a band of
// 256 rows made the two candidates 1% apart where the pictures were 3x.
constexpr int kSampleColumns = 256;
// Rows of one colour each: any few columns show all there is, and libwebp's
// costs per row made each 256-column trial a third of the whole encoding.
constexpr int kSampleColumnsOfOneColourRows = 16;
// The second candidate must win the sample clearly: on true-colour plasma
// the strip made 8 bytes of 1.2 MB fewer with the slower search, whose file
// is then larger; where the search pays (tiles, terminals over an image) it
// makes the strip 2.5 to 30 times smaller.
constexpr size_t kSecondWinsBelowPercent = 95;

int countBytes(const uint8_t *, size_t size, const WebPPicture *picture) {
    *static_cast<size_t *>(picture->custom_ptr) += size;
    return 1;
}

} // namespace

// The bytes `settings` make of the sample, or 0 with `status` set when the
// encoding failed.
size_t WebpEncoder::sampleBytes(const WebpSettings &settings, int16_t &status) {
    WebPConfig config;
    WebPPicture sample;
    const int wanted = content_.rowsOfOneColour() ? kSampleColumnsOfOneColourRows : kSampleColumns;
    const int columns = picture_.width < wanted ? picture_.width : wanted;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&sample) ||
        !WebPPictureView(&picture_, (picture_.width - columns) / 2, 0, columns, picture_.height,
                         &sample)) {
        status = DRV_ERR_NO_MEMORY;
        return 0;
    }
    applyWebpSettings(settings, config);
    size_t bytes = 0;
    sample.writer = countBytes;
    sample.custom_ptr = &bytes;
    sample.progress_hook = &WebpEncoder::progress;
    sample.user_data = this;
    errno = 0;
    const bool encoded = WebPEncode(&config, &sample) != 0;
    noteAllocationFailure();
    status = encoded ? 0 : failure(sample.error_code);
    WebPPictureFree(&sample); // a view: frees nothing of the picture's
    return status == 0 ? bytes : 0;
}

// The sample's bytes for `settings`, encoded once per setting: efforts share
// most of their candidates.
size_t WebpEncoder::trialBytes(const WebpSettings &settings, Trial (&trials)[18], int &count,
                               int16_t &status) {
    for (int i = 0; i < count; ++i)
        if (trials[i].settings.method == settings.method &&
            trials[i].settings.quality == settings.quality)
            return trials[i].bytes;
    reportFrom_ = count, reportSpan_ = 1; // the trials stay within the first fifth
    const size_t bytes = sampleBytes(settings, status);
    trials[count++] = {settings, bytes};
    return bytes;
}

// Each effort from 1 up takes its first, cheaper candidate unless the
// second makes the sample clearly smaller, and then the lower effort's pick
// when that made the sample smaller (on a tie this effort's: a screen's
// strip is often mostly blank, and there quality 60 and 75 made the same
// 648 bytes of a picture they made 27,604 and 24,186): libwebp's size is not monotone in
// method and quality (on a tile or an icon grid a higher quality or method
// grew the file by up to 18%), and so an effort's sample never comes out
// larger than the one below's.  Effort 1 measures nothing.
int16_t WebpEncoder::choose(int effort, WebpSettings &settings) {
    settings = webpChoiceFor(1, content_).first;
    Trial trials[18];
    int count = 0;
    int16_t status = 0;
    size_t best = 0;
    if (effort >= 2)
        best = trialBytes(settings, trials, count, status);
    for (int level = 2; level <= effort && status == 0; ++level) {
        const WebpChoice choice = webpChoiceFor(level, content_);
        WebpSettings pick = choice.first;
        size_t bytes = trialBytes(choice.first, trials, count, status);
        if (choice.measure && status == 0) {
            const size_t second = trialBytes(choice.second, trials, count, status);
            if (second * 100 < bytes * kSecondWinsBelowPercent)
                pick = choice.second, bytes = second;
        }
        if (status == 0 && bytes <= best)
            settings = pick, best = bytes;
    }
    reportFrom_ = 20, reportSpan_ = 80;
    if (status == 0 && allocationFailed_)
        status = DRV_ERR_NO_MEMORY;
    return status;
}

int16_t WebpEncoder::finish() {
    WebpSettings settings;
    int16_t status = choose(effort_, settings);
    if (status != 0)
        return status;
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return DRV_ERR_NO_MEMORY;
    applyWebpSettings(settings, config);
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
    const bool stop =
        self->host_.stopRequested(self->reportFrom_ + percent * self->reportSpan_ / 100);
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
