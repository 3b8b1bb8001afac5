// Lossless WebP through libwebp.  The encoder needs the whole picture, so
// the rows are held as libwebp's ARGB words (4 bytes a pixel) until the
// last one; the encoding then runs inside that last row's call, reporting
// its progress to the host and stopping when the host asks.  Every pixel is
// opaque, so the file carries no alpha.
#ifndef KUVET_DRIVER_WEBP_ENCODER_H
#define KUVET_DRIVER_WEBP_ENCODER_H

#include "driver/encoder.h"
#include "driver/host_poll.h"
#include "driver/webp_effort.h"

#include <webp/encode.h>

namespace vordel {

class WebpEncoder final : public Encoder {
  public:
    WebpEncoder(OutputFile &out, int effort, HostPoll host)
        : out_(out), effort_(effort), host_(host) {}
    ~WebpEncoder() override;
    int16_t begin(const RasterShape &shape, const Palette &palette) override;
    int16_t writeRow(const uint8_t *row) override;
    int16_t finish() override;

  private:
    static int write(const uint8_t *data, size_t size, const WebPPicture *picture);
    static int progress(int percent, const WebPPicture *picture);
    int16_t failure(WebPEncodingError error);
    size_t sampleBytes(const WebpSettings &settings, int16_t &status);
    bool makeSample(WebPPicture &sample);
    static constexpr int kMostTrials = 18; // the tables hold fewer settings than this
    struct Trial {
        WebpSettings settings;
        size_t bytes;
    };
    size_t trialBytes(const WebpSettings &settings, Trial (&trials)[kMostTrials], int &count,
                      int16_t &status);
    // The settings whose whole encodings are compared: one below effort 6,
    // and from 6 up the one of effort 5 and one more at each effort.
    struct Candidates {
        static constexpr int kMost = 5; // effort 5's and one for each effort above it
        WebpSettings settings[kMost];
        int count = 0;
        void add(const WebpSettings &candidate);
    };
    void pickAlternative(const WebpChoice &choice, Trial (&trials)[kMostTrials], int &count,
                         int16_t &status, WebpSettings &pick, size_t &bytes);
    int16_t choose(int effort, Candidates &candidates);
    int16_t encodeWhole(const WebpSettings &settings);
    int16_t encodeSmallest(const Candidates &candidates);
    void noteAllocationFailure();

    OutputFile &out_;
    int effort_;
    HostPoll host_;
    RasterShape shape_;
    Palette palette_;
    WebPPicture picture_;
    bool allocated_ = false;
    int rowsHeld_ = 0;
    int reportFrom_ = 0, reportSpan_ = 100; // where libwebp's percentages fall in the host's
    bool allocationFailed_ = false;         // seen while libwebp worked, whatever it said
    WebpContent content_;
    uint8_t *rgbRow_ = nullptr; // one expanded row, indexed rasters only
};

} // namespace vordel

#endif
