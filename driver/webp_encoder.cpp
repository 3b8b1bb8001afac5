#include "driver/webp_encoder.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <utility>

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
// middle of the picture, so what repeats from row to row (a tile, a
// wallpaper under windows) repeats in it as it does in the picture.  A
// band of rows does not show it: on a 1920x1080 tiled wallpaper a band of
// 256 rows made the two candidates 1% apart where the pictures were 3x.
// A picture up to 256 columns wide is its own strip (over at most 1024
// rows).  A wider one is sampled as four strips of 32 columns side by side
// over a 32nd of its pixels, 512 to 1024 rows from the middle: one strip
// of 256 columns over all rows made the trials a third of the default's
// time on a 1920x1080 tiled photo, and a single strip of 128 ranked a
// terminal's text above its tiled wallpaper (a file 16% larger); fewer
// than 512 rows missed a tile of 256 rows and noise that repeats far back.
constexpr int kWholeStripColumns = 256;
constexpr int kSampleColumns = 128;
constexpr int kSampleStrips = 4;
constexpr int kSampleMinRows = 512, kSampleMaxRows = 1024;
constexpr int64_t kSampleShareOfPixels = 32;
// Rows of one colour each: any few columns show all there is, and libwebp's
// costs per row made each 256-column trial a third of the whole encoding.
constexpr int kSampleColumnsOfOneColourRows = 16;

int sampleRows(int columns, int rows) {
    const int64_t share = int64_t(columns) * rows / kSampleShareOfPixels / kSampleColumns;
    const int64_t wanted = share < kSampleMinRows   ? kSampleMinRows
                           : share > kSampleMaxRows ? kSampleMaxRows
                                                    : share;
    return rows < wanted ? rows : int(wanted);
}

// An alternative must win the sample clearly: on true-colour plasma
// the strip made 8 bytes of 1.2 MB fewer with the slower search, whose file
// is then larger; where the search pays (tiles, terminals over an image) it
// makes the strip 2.5 to 30 times smaller.
constexpr size_t kAlternativeWinsBelowPercent = 95;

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
    if (!WebPConfigInit(&config) || !WebPPictureInit(&sample) || !makeSample(sample)) {
        WebPPictureFree(&sample);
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
    WebPPictureFree(&sample); // of a view, frees nothing of the picture's
    return status == 0 ? bytes : 0;
}

// A view of the middle for rows of one colour and for narrow pictures; for
// wider ones, kSampleStrips strips side by side, each from the middle of
// its share of the width, so that a window or a block of text in the
// middle weighs in the sample about as much as in the picture.
bool WebpEncoder::makeSample(WebPPicture &sample) {
    const int width = picture_.width, height = picture_.height;
    if (content_.rowsOfOneColour() && width > kSampleColumnsOfOneColourRows) {
        const int rows = sampleRows(width, height);
        return WebPPictureView(&picture_, (width - kSampleColumnsOfOneColourRows) / 2,
                               (height - rows) / 2, kSampleColumnsOfOneColourRows, rows,
                               &sample) != 0;
    }
    if (width <= kWholeStripColumns) {
        const int rows = height <= kSampleMaxRows ? height : sampleRows(width, height);
        return WebPPictureView(&picture_, 0, (height - rows) / 2, width, rows, &sample) != 0;
    }
    const int rows = sampleRows(width, height), top = (height - rows) / 2;
    constexpr int kStripColumns = kSampleColumns / kSampleStrips;
    sample.use_argb = 1;
    sample.width = kSampleColumns;
    sample.height = rows;
    if (!WebPPictureAlloc(&sample))
        return false;
    for (int strip = 0; strip < kSampleStrips; ++strip) {
        const int left = (2 * strip + 1) * width / (2 * kSampleStrips) - kStripColumns / 2;
        for (int y = 0; y < rows; ++y)
            memcpy(sample.argb + size_t(y) * size_t(sample.argb_stride) + strip * kStripColumns,
                   picture_.argb + size_t(top + y) * size_t(picture_.argb_stride) + left,
                   kStripColumns * sizeof(uint32_t));
    }
    return true;
}

// The sample's bytes for `settings`, encoded once per setting: efforts share
// most of their candidates.
size_t WebpEncoder::trialBytes(const WebpSettings &settings, Trial (&trials)[kMostTrials],
                               int &count, int16_t &status) {
    for (int i = 0; i < count; ++i)
        if (trials[i].settings.method == settings.method &&
            trials[i].settings.quality == settings.quality)
            return trials[i].bytes;
    reportFrom_ = count, reportSpan_ = 1; // the trials stay within the first fifth
    const size_t bytes = sampleBytes(settings, status);
    if (count < kMostTrials)
        trials[count++] = {settings, bytes};
    return bytes;
}

void WebpEncoder::Candidates::add(const WebpSettings &candidate) {
    for (int i = 0; i < count; ++i)
        if (settings[i].method == candidate.method && settings[i].quality == candidate.quality)
            return;
    if (count < kMost)
        settings[count++] = candidate;
}

namespace {

// Above effort 5 an effort's pick is encoded whole beside the lower
// efforts' and the smallest file is kept.
constexpr int kHighestEffortOfOneEncoding = 5;

// An effort leaves the pick of the one below only when its own makes the
// sample smaller by this much, or exactly as small (a mostly blank strip
// of a screen, where the table's order is all there is to go by).  A
// smaller difference is within what the strip says of the whole picture:
// on a tiled photo 28 bytes fewer of 41,726 on the strip were 4 bytes more
// in the file.
constexpr size_t kSwitchBelowPermille = 995;

bool clearlySmaller(size_t bytes, size_t than) {
    return bytes == than || bytes * 1000 < than * kSwitchBelowPermille;
}

} // namespace

// Of the alternatives the later (the wider search) is taken when it makes
// the sample clearly smaller or exactly as small (a tile of noise, where
// only method 2 reaches libwebp's default); the one taken replaces `pick`
// when it wins clearly.
void WebpEncoder::pickAlternative(const WebpChoice &choice, Trial (&trials)[kMostTrials],
                                  int &count, int16_t &status, WebpSettings &pick, size_t &bytes) {
    WebpSettings best = choice.alternatives[0];
    size_t bestBytes = trialBytes(best, trials, count, status);
    for (int i = 1; i < 2 && status == 0; ++i) {
        const size_t other = trialBytes(choice.alternatives[i], trials, count, status);
        if (clearlySmaller(other, bestBytes))
            best = choice.alternatives[i], bestBytes = other;
    }
    if (status == 0 && bestBytes * 100 < bytes * kAlternativeWinsBelowPercent)
        pick = best, bytes = bestBytes;
}

// Efforts 1 to 5 make one encoding.  Effort 1 measures nothing; from 2 an
// effort takes its row's setting, or an alternative that makes the sample
// clearly smaller, and keeps the pick of the effort below unless its own
// is clearly smaller on the sample.  The tables give efforts 2 to 5 one
// row, so only the step from 1 rests on the sample (there the files were
// 1.1 to 60 times apart on the harness).  Each effort above 5 adds the pick
// of its own row to effort 5's, and all of them are encoded whole: the
// smallest of a set that only grows with the effort is never larger than
// the one below's, whatever the sample said (on a tiled fractal method 6
// lost on the strip and made the file a third smaller).
int16_t WebpEncoder::choose(int effort, Candidates &candidates) {
    WebpSettings settings = webpChoiceFor(1, content_).first;
    Trial trials[kMostTrials];
    int count = 0;
    int16_t status = 0;
    size_t best = 0;
    if (effort >= 2)
        best = trialBytes(settings, trials, count, status);
    for (int level = 2; level <= effort && status == 0; ++level) {
        const WebpChoice choice = webpChoiceFor(level, content_);
        WebpSettings pick = choice.first;
        size_t bytes = 0;
        if (level <= kHighestEffortOfOneEncoding || choice.measure)
            bytes = trialBytes(choice.first, trials, count, status);
        if (choice.measure && status == 0)
            pickAlternative(choice, trials, count, status, pick, bytes);
        if (level > kHighestEffortOfOneEncoding) {
            if (candidates.count == 0)
                candidates.add(settings);
            candidates.add(pick);
        } else if (status == 0 && clearlySmaller(bytes, best)) {
            settings = pick, best = bytes;
        }
    }
    if (candidates.count == 0)
        candidates.add(settings);
    if (status == 0 && allocationFailed_)
        status = DRV_ERR_NO_MEMORY;
    return status;
}

namespace {

// A whole encoding held until it is known to be the smallest.
struct HeldWebp {
    uint8_t *bytes = nullptr;
    size_t size = 0, capacity = 0;
    bool outOfMemory = false;
    HeldWebp() = default;
    HeldWebp(const HeldWebp &) = delete;
    HeldWebp &operator=(const HeldWebp &) = delete;
    ~HeldWebp() { free(bytes); }
    void swap(HeldWebp &other) {
        std::swap(bytes, other.bytes);
        std::swap(size, other.size);
        std::swap(capacity, other.capacity);
    }
};

int holdBytes(const uint8_t *data, size_t size, const WebPPicture *picture) {
    auto *held = static_cast<HeldWebp *>(picture->custom_ptr);
    if (size > held->capacity - held->size) {
        size_t capacity = held->capacity < 4096 ? 4096 : held->capacity;
        while (size > capacity - held->size && capacity <= SIZE_MAX / 2)
            capacity *= 2;
        auto *grown = size > capacity - held->size
                          ? nullptr
                          : static_cast<uint8_t *>(realloc(held->bytes, capacity));
        if (grown == nullptr) {
            held->outOfMemory = true;
            return 0;
        }
        held->bytes = grown, held->capacity = capacity;
    }
    memcpy(held->bytes + held->size, data, size);
    held->size += size;
    return 1;
}

} // namespace

int16_t WebpEncoder::encodeWhole(const WebpSettings &settings) {
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return DRV_ERR_NO_MEMORY;
    applyWebpSettings(settings, config);
    errno = 0;
    const bool encoded = WebPEncode(&config, &picture_) != 0;
    noteAllocationFailure();
    if (!encoded)
        return failure(picture_.error_code);
    return allocationFailed_ ? DRV_ERR_NO_MEMORY : 0;
}

// Each candidate's file is held in memory (at most the picture's 4 bytes a
// pixel, beside libwebp's own copies of it) and the smallest is written.
int16_t WebpEncoder::encodeSmallest(const Candidates &candidates) {
    HeldWebp best, current;
    const int span = 80 / candidates.count;
    int16_t status = 0;
    picture_.writer = holdBytes;
    for (int i = 0; i < candidates.count && status == 0; ++i) {
        current.size = 0;
        picture_.custom_ptr = &current;
        reportFrom_ = 20 + i * span, reportSpan_ = span;
        status = encodeWhole(candidates.settings[i]);
        if (current.outOfMemory)
            status = DRV_ERR_NO_MEMORY;
        if (status == 0 && (i == 0 || current.size < best.size))
            best.swap(current);
    }
    picture_.writer = &WebpEncoder::write;
    picture_.custom_ptr = this;
    if (status == 0)
        out_.write(best.bytes, best.size);
    return status;
}

int16_t WebpEncoder::finish() {
    Candidates candidates;
    int16_t status = choose(effort_, candidates);
    if (status != 0)
        return status;
    if (candidates.count == 1) {
        reportFrom_ = 20, reportSpan_ = 80;
        status = encodeWhole(candidates.settings[0]);
    } else {
        status = encodeSmallest(candidates);
    }
    if (status != 0)
        return status;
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
