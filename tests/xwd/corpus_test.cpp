// Every file of the shared XWD corpus, decoded strictly (the filter's
// default) and with the extended formats: accepted files must match their
// reference (or its alternative) within the tolerance, refused files must be
// exactly the ones the default refuses, broken files must end cleanly.
#include "xwd/corpus.h"
#include "xwd/corpus_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace kv::test {
namespace {

// Depths 16 and 32, GrayScale and DirectColor, and pnmtoxwd's 3-bit pixels.
const std::set<std::string> kStrictRefusals = {"ffmpeg_bgr565be_33x17",
                                               "ffmpeg_rgb565be_33x17",
                                               "ffmpeg_rgb565le_33x17",
                                               "im_bilevel_33x17",
                                               "im_colors256_gray_1x9",
                                               "im_grayscale_101x77",
                                               "im_truecolor_320x200",
                                               "im_truecolor_33x17",
                                               "im_truecolor_alpha_33x17",
                                               "netpbm_pgm_directcolor_33x17",
                                               "netpbm_ppm_direct_auto_33x17",
                                               "netpbm_ppm_direct_forced_97x13",
                                               "netpbm_ppm_pseudodepth16_320x200",
                                               "netpbm_ppm_pseudodepth3_31x7",
                                               "xvfb_d16_direct_win",
                                               "xvfb_d16_direct_xy",
                                               "xvfb_d16_direct_z",
                                               "xvfb_d16_true_odd_xy",
                                               "xvfb_d16_true_z",
                                               "xvfb_d24_direct_fbdir",
                                               "xvfb_d24_direct_xy",
                                               "xvfb_d8_direct_fbdir",
                                               "xvfb_d8_direct_xy",
                                               "xvfb_d8_grayscale_fbdir",
                                               "xvfb_d8_grayscale_xy"};

// The broken files of the corpus and the library's sentence for each,
// strictly and with the extended formats.
struct RejectSentence {
    const char *strict;
    const char *extended;
};
const std::map<std::string, RejectSentence> kRejectSentences = {
    {"netpbm_ppm_pseudodepth16_320x200",
     {"16-bit pixels are read only with the extended formats option",
      "bytes_per_line 320 is shorter than a row of 640 bytes"}},
    {"netpbm_ppm_pseudodepth3_31x7",
     {"bits_per_pixel 3 is not 1, 4, 8, 16, 24 or 32",
      "bits_per_pixel 3 is not 1, 4, 8, 16, 24 or 32"}},
};

struct CorpusRun {
    const char *name;
    bool extended;
};

void PrintTo(const CorpusRun &run, std::ostream *os) {
    *os << run.name;
}

class CorpusTest : public ::testing::TestWithParam<CorpusRun> {};

// "" when the image matches the PPM at path within the tolerance.
std::string MatchPpm(const std::string &path, const RgbImage &image, int tolerance) {
    RgbImage reference;
    if (!ReadPpm(path, &reference))
        return "cannot read " + path;
    return CompareImages(image, reference, tolerance);
}

// Matches ref or alt within the tolerance; the message names both failures.
std::string MatchReference(const CorpusCase &c, const RgbImage &image) {
    std::string why;
    for (const std::string &path : {c.reference, c.alternate}) {
        if (path.empty())
            continue;
        const std::string diff = MatchPpm(path, image, c.tolerance);
        if (diff.empty())
            return std::string();
        why += (why.empty() ? "" : "; alt: ") + diff;
    }
    return why;
}

// 1-bit grey dumps without a colour map (ffmpeg -pix_fmt monow) read 0 as
// white, as ffmpeg and netpbm do: their alternative reference, which gives
// back the picture ffmpeg was given.
bool ReadsAsTheAlternative(const CorpusCase &c) {
    return c.name.rfind("ffmpeg_monow", 0) == 0;
}

TEST_P(CorpusTest, EveryFileDecodesOrIsRefusedAsExpected) {
    if (CorpusDir().empty())
        GTEST_SKIP() << "no shared corpus at " KUVET_SHARED_DIR "/corpus/xwd";
    const bool extended = GetParam().extended;
    const std::vector<CorpusCase> cases = LoadCorpus();
    ASSERT_FALSE(cases.empty());

    std::set<std::string> refused;
    int matched = 0;
    for (const CorpusCase &c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeResult result = DecodeCorpusFile(c.file, extended);
        if (result.status == -24)
            refused.insert(c.name);
        if (result.status != 0) {
            EXPECT_FALSE(result.message.empty()) << c.name << ": refused without a reason";
        }
        if (!extended && c.expect == "decode" && kStrictRefusals.count(c.name)) {
            EXPECT_NE(result.message.find("read only with the extended formats option"),
                      std::string::npos)
                << c.name << ": " << result.message;
        }
        if (c.expect == "reject-or-survive") {
            const auto sentence = kRejectSentences.find(c.name);
            if (sentence != kRejectSentences.end()) {
                EXPECT_EQ(result.message,
                          extended ? sentence->second.extended : sentence->second.strict);
            }
            continue; // otherwise any status will do: it ended, without a crash
        }
        const bool mustDecode =
            c.expect == "decode" && (extended || !kStrictRefusals.count(c.name));
        if (!mustDecode)
            continue;
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.message;
        if (result.status != 0)
            continue;
        const std::string diff = ReadsAsTheAlternative(c)
                                     ? MatchPpm(c.alternate, result.image, c.tolerance)
                                     : MatchReference(c, result.image);
        EXPECT_TRUE(diff.empty()) << c.name << ": " << diff;
        matched += diff.empty();
    }
    if (!extended) {
        EXPECT_EQ(refused, kStrictRefusals);
    } else {
        for (const CorpusCase &c : cases) {
            if (c.expect == "decode") {
                EXPECT_FALSE(refused.count(c.name)) << c.name << " refused with option 83";
            }
        }
    }
    std::printf("[ corpus ] %s: %d files match, %zu refused\n", extended ? "extended" : "strict",
                matched, refused.size());
}

INSTANTIATE_TEST_SUITE_P(Xwd, CorpusTest,
                         ::testing::Values(CorpusRun{"Strict", false}, CorpusRun{"Extended", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kv::test
