#include "driver/webp_effort.h"

#include <new>

namespace vordel {

ColourCount::~ColourCount() {
    delete census_;
}

void ColourCount::add(const uint32_t *argb, size_t count) {
    if (many_)
        return;
    if (census_ == nullptr) {
        census_ = new (std::nothrow) ColourCensus;
        if (census_ == nullptr) {
            many_ = noMemory_ = true;
            return;
        }
    }
    uint32_t last = 0;
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        if (!first && argb[i] == last)
            continue;
        first = false;
        last = argb[i];
        const uint8_t rgb[3] = {uint8_t(last >> 16), uint8_t(last >> 8), uint8_t(last)};
        uint8_t number;
        if (!census_->numberRow(rgb, 1, &number)) {
            many_ = true;
            delete census_;
            census_ = nullptr;
            return;
        }
    }
}

namespace {

// Index: effort - 1.  Measured on the harness's screens and plasma dumps
// (bench/compare.sh): see webpSettingsFor.
constexpr WebpSettings kFewColours[9] = {
    {0, 0}, {1, 20}, {2, 25}, {3, 40}, {4, 50}, {4, 75}, {5, 90}, {6, 95}, {6, 100},
};
constexpr WebpSettings kManyColours[9] = {
    {0, 0}, {1, 20}, {2, 25}, {3, 40}, {4, 50}, {4, 75}, {5, 90}, {6, 95}, {6, 100},
};

} // namespace

WebpSettings webpSettingsFor(int effort, const ColourCount &colours) {
    effort = effort < 1 ? 1 : effort > 9 ? 9 : effort;
    return colours.many() ? kManyColours[effort - 1] : kFewColours[effort - 1];
}

void applyWebpSettings(const WebpSettings &settings, WebPConfig &config) {
    config.lossless = 1;
    config.exact = 1;
    config.method = settings.method;
    config.quality = float(settings.quality);
    config.thread_level = 0;
}

} // namespace vordel
