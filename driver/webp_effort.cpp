#include "driver/webp_effort.h"

#include <new>

namespace vordel {

WebpContent::~WebpContent() {
    delete census_;
}

// One pass: a pixel that repeats its left neighbour is counted as such and
// needs no colour lookup.
void WebpContent::addRow(const uint32_t *argb, size_t count) {
    pixels_ += count;
    const uint64_t repeatsBefore = repeats_;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && argb[i] == argb[i - 1]) {
            ++repeats_;
            continue;
        }
        if (!many_)
            countColour(argb[i]);
    }
    ++rows_;
    if (count > 0 && repeats_ - repeatsBefore == count - 1)
        ++rowsOfOneColour_;
}

// Screens sit near 97% of pixels equal to their left neighbour, plasma and
// photographs below 35%: the line between them is wide.
bool WebpContent::flat() const {
    return pixels_ > 0 && repeats_ * 3 >= pixels_ * 2;
}

// Nine rows in ten: a window or a cursor over a gradient does not change
// what the search finds on the rest.
bool WebpContent::rowsOfOneColour() const {
    return rows_ > 0 && rowsOfOneColour_ * 10 >= rows_ * 9;
}

void WebpContent::countColour(uint32_t colour) {
    if (census_ == nullptr) {
        census_ = new (std::nothrow) ColourCensus;
        if (census_ == nullptr) {
            many_ = true;
            return;
        }
    }
    const uint8_t rgb[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    uint8_t number;
    if (!census_->numberRow(rgb, 1, &number)) {
        many_ = true;
        delete census_;
        census_ = nullptr;
    }
}

namespace {

// Index: effort - 1.  Chosen on the harness's pictures with libwebp 1.2.4
// (bytes and CPU time of every method and quality).  Efforts 2 to 5 share
// one row: libwebp's size is not monotone in method and quality (on a tile
// or an icon grid quality 75 made the file 10% larger than 60, method 2 9%
// larger than method 1), and an effort below 6 makes one encoding, so two
// of them could only be kept in order by encoding the lower one's too.
// Effort 1 is the fast one; above 5 each effort adds its row's setting to
// the whole encodings that are compared.
//
// Screens: the quality (how hard LZ77 and the colour cache are searched)
// decides the size and costs little time; the method beyond 3 adds time and
// no bytes until 6, whose exhaustive trial is libwebp's -z 9.  The default
// is the cheapest setting no larger than libwebp's default (method 4,
// quality 75) on every harness screen.
constexpr WebpSettings kFlat[9] = {
    {1, 0}, {1, 75}, {1, 75}, {1, 75}, {1, 75}, {1, 100}, {2, 100}, {3, 100}, {6, 100},
};
// Rows of one colour each: methods 1 to 3 take 3 to 5 times method 4's time
// there for half of its few bytes, so they come only at the top efforts.
constexpr WebpSettings kRowsOfOneColour[9] = {
    {4, 0}, {4, 75}, {4, 75}, {4, 75}, {4, 75}, {4, 100}, {1, 75}, {3, 100}, {6, 100},
};
// The candidates beside a texture's own row, for pictures that repeat at
// distances the textures' cheap search never looks at.  Near: tiled
// wallpapers, icon grids and terminals over an image (3 to 21 times
// smaller than the texture's row).  Far, method 2 over the whole window
// (quality above 75): a tile of noise (method 1 stays 4 bytes above
// libwebp's default there), or noise that repeats a quarter of a picture
// later (4 times smaller).
constexpr WebpSettings kNearRepeats[9] = {
    {1, 0}, {1, 60}, {1, 60}, {1, 60}, {1, 60}, {1, 100}, {2, 100}, {3, 100}, {6, 100},
};
constexpr WebpSettings kFarRepeats[9] = {
    {1, 0}, {2, 76}, {2, 76}, {2, 76}, {2, 76}, {2, 100}, {2, 100}, {3, 100}, {6, 100},
};
// Photo-like pictures of at most 256 colours (8-bit plasma): a middle
// quality is smallest; more of either only costs time (and grows the file).
constexpr WebpSettings kPaletteTexture[9] = {
    {0, 0}, {2, 50}, {2, 50}, {2, 50}, {2, 50}, {2, 50}, {2, 50}, {2, 50}, {2, 50},
};
// Photo-like true colour: every method from 1 and every quality give the
// same size within 0.03%, the higher ones up to 16 times slower and larger.
constexpr WebpSettings kTrueTexture[9] = {
    {0, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0},
};

} // namespace

WebpChoice webpChoiceFor(int effort, const WebpContent &content) {
    effort = effort < 1 ? 1 : effort > 9 ? 9 : effort;
    WebpChoice choice;
    choice.first = kFlat[effort - 1];
    if (content.flat()) {
        if (content.rowsOfOneColour())
            choice.first = kRowsOfOneColour[effort - 1];
        return choice;
    }
    choice.alternatives[0] = kNearRepeats[effort - 1];
    choice.alternatives[1] = kFarRepeats[effort - 1];
    choice.first = (content.manyColours() ? kTrueTexture : kPaletteTexture)[effort - 1];
    choice.measure = effort >= 2;
    return choice;
}

void applyWebpSettings(const WebpSettings &settings, WebPConfig &config) {
    config.lossless = 1;
    config.exact = 1;
    config.method = settings.method;
    config.quality = float(settings.quality);
    config.thread_level = 0;
}

} // namespace vordel
