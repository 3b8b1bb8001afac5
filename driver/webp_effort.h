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

// What the settings depend on, measured as the rows are held: whether the
// picture has more colours than a palette holds, and whether it is flat
// (most pixels repeat the one to their left, as on screens).
class WebpContent {
  public:
    WebpContent() = default;
    WebpContent(const WebpContent &) = delete;
    WebpContent &operator=(const WebpContent &) = delete;
    ~WebpContent();
    // One row of ARGB words as libwebp holds them.
    void addRow(const uint32_t *argb, size_t count);
    bool manyColours() const { return many_; }
    bool flat() const;
    // Nearly every row is one colour (a vertical gradient, tiled or not).
    bool rowsOfOneColour() const;

  private:
    void countColour(uint32_t colour);

    ColourCensus *census_ = nullptr; // made at the first row; null after `many_`
    bool many_ = false;              // also when the census had no memory: only bytes are lost
    uint64_t pixels_ = 0, repeats_ = 0;
    uint64_t rows_ = 0, rowsOfOneColour_ = 0;
};

struct WebpSettings {
    int method;  // libwebp's 0-6
    int quality; // libwebp's 0-100: effort of the lossless search
};

// The settings for one picture at an effort: a flat picture takes the
// screens' row (the row-constant one when its rows are of one colour each);
// any other the texture's row of its colours and, from effort 2 up, two
// searches for repeats further back as alternatives measured on a sample of
// the picture (tiled wallpapers, icons and terminals over an image repeat
// at distances that the textures' cheap search never looks at: 3 to 21
// times larger there).
struct WebpChoice {
    WebpSettings first;
    WebpSettings alternatives[2];
    bool measure = false; // try all on a sample; an alternative only when clearly smaller
};
WebpChoice webpChoiceFor(int effort, const WebpContent &content);

// Lossless, exact (pixels under no alpha keep their colour), one thread:
// libwebp's lossless encoder gains at most a few percent from threads.
void applyWebpSettings(const WebpSettings &settings, WebPConfig &config);

} // namespace vordel

#endif
