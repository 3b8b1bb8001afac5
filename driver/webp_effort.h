// webp:effort (1-9) turned into libwebp's lossless settings for one
// picture.  libwebp's own lossless presets (cwebp -z) are one fixed
// method and quality per level; measured on screens and on photo-like
// pictures they are not the best trade for both, so the settings depend on
// the effort and on what the picture's colours showed.
#ifndef KUVET_DRIVER_WEBP_EFFORT_H
#define KUVET_DRIVER_WEBP_EFFORT_H

#include "driver/colour_census.h"

#include <stddef.h>
#include <stdint.h>
#include <webp/encode.h>

namespace vordel {

// Counts a picture's distinct colours up to ColourCensus::kMaxColours + 1
// as its rows are held; cheap once the count has gone past.
class ColourCount {
  public:
    ColourCount() = default;
    ColourCount(const ColourCount &) = delete;
    ColourCount &operator=(const ColourCount &) = delete;
    ~ColourCount();
    // ARGB words as libwebp holds them.
    void add(const uint32_t *argb, size_t count);
    // True once the picture has more colours than a palette holds.
    bool many() const { return many_; }

  private:
    ColourCensus *census_ = nullptr; // made at the first row; null after `many_`
    bool many_ = false;
    bool noMemory_ = false; // counted as many: the settings only lose some bytes
};

struct WebpSettings {
    int method;  // libwebp's 0-6
    int quality; // libwebp's 0-100: effort of the lossless search
};

WebpSettings webpSettingsFor(int effort, const ColourCount &colours);

// Lossless, exact (pixels under no alpha keep their colour), one thread:
// libwebp's lossless encoder gains at most a few percent from threads.
void applyWebpSettings(const WebpSettings &settings, WebPConfig &config);

} // namespace vordel

#endif
