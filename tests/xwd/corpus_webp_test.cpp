// Lossless WebP as a host writes it (libkuvet.so and the real vordel.flt):
// every file of the shared corpus that decodes, and small pictures of the
// kinds the effort rule tells apart, come back through libwebp and through
// dwebp exactly as the PPM of the same dump, at the lowest, default and
// highest effort, with no alpha in the file.  Pictures past libwebp's limit
// are refused with a sentence that names it, and leave no file.
#include "xwd/corpus.h"
#include "xwd/real_import.h"
#include "xwd/xwd_fixture.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <kuvet/status.h>
#include <random>
#include <string>
#include <sys/stat.h>

namespace kv::test {
namespace {

std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty when `bytes` is a WebP without alpha whose pixels libwebp gives as
// `image`, else what went wrong.
std::string DecodeWebp(const std::string &bytes, RgbImage *image) {
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
        return "libwebp does not read the file";
    if (features.has_alpha)
        return "the file has alpha";
    if (features.format != 2)
        return "the file is not lossless";
    int width = 0, height = 0;
    uint8_t *rgb = WebPDecodeRGB(data, bytes.size(), &width, &height);
    if (rgb == nullptr)
        return "libwebp could not decode the file";
    image->width = uint32_t(width);
    image->height = uint32_t(height);
    image->pixels.assign(rgb, rgb + size_t(width) * size_t(height) * 3);
    WebPFree(rgb);
    return "";
}

// The pixels dwebp writes for `webp` as a PPM.
std::string DwebpPixels(const std::string &webp, RgbImage *image) {
    const std::string ppm = webp + ".dwebp.ppm";
    const std::string command = "dwebp -quiet -ppm '" + webp + "' -o '" + ppm + "'";
    if (std::system(command.c_str()) != 0)
        return "dwebp refused the file (is the webp package installed? scripts/setup.sh --test)";
    const bool read = ReadPpm(ppm, image);
    std::remove(ppm.c_str());
    return read ? "" : "dwebp wrote no PPM";
}

// Writes `in` as PPM and as WebP at each effort and compares the pixels.
void ExpectWebpEqualsPpm(const std::string &in, bool extended) {
    const std::string ppm = WorkPath("webp-ref.ppm"), webp = WorkPath("webp-out.webp");
    ASSERT_EQ(RealImport(in, "ppm", ppm, extended), 0);
    RgbImage expected;
    ASSERT_TRUE(ReadPpm(ppm, &expected));
    for (const char *format : {"webp:effort=1", "webp", "webp:effort=9"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(RealImport(in, format, webp, extended), 0);
        RgbImage viaLibwebp, viaDwebp;
        ASSERT_EQ(DecodeWebp(ReadText(webp), &viaLibwebp), "");
        EXPECT_EQ(CompareImages(viaLibwebp, expected, 0), "");
        ASSERT_EQ(DwebpPixels(webp, &viaDwebp), "");
        EXPECT_EQ(CompareImages(viaDwebp, expected, 0), "");
    }
    std::remove(ppm.c_str());
    std::remove(webp.c_str());
}

TEST(CorpusWebp, EveryDecodedFileComesBackFromLibwebpAndDwebpPixelForPixel) {
    if (CorpusDir().empty())
        GTEST_SKIP() << "no shared corpus at " KUVET_SHARED_DIR "/corpus/xwd";
    ASSERT_EQ(RealFilterError(), "");
    const std::string probe = WorkPath("webp-probe.ppm");
    int files = 0;
    for (const CorpusCase &c : LoadCorpus()) {
        if (c.expect != "decode" || RealImport(c.file, "ppm", probe, true) != 0)
            continue; // the PPM corpus test reports it
        SCOPED_TRACE(c.name);
        ExpectWebpEqualsPpm(c.file, true);
        if (HasFatalFailure())
            return;
        ++files;
    }
    std::remove(probe.c_str());
    std::printf("[ corpus ] %d files through WebP\n", files);
    EXPECT_GT(files, 0);
}

// A TrueColor dump of `width` x `height` whose pixel (x, y) is colour(x, y).
template <typename Colour>
std::string TrueColorDump(const std::string &name, uint32_t width, uint32_t height, Colour colour) {
    std::vector<uint8_t> raster;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            PutBe32(&raster, colour(x, y) & 0xFFFFFF);
    const std::string path = WorkPath(name);
    const std::vector<uint8_t> file = XwdFile(TrueColorHeader(width, height), raster);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    return path;
}

// The kinds the effort rule tells apart (a few colours, a palette's worth,
// many), at sizes around libwebp's tiles, plus an 8-bit indexed dump.
TEST(CorpusWebp, SmallPicturesOfEveryKindComeBackExactly) {
    ASSERT_EQ(RealFilterError(), "");
    std::mt19937 random(7);
    std::vector<uint32_t> noise(97 * 61);
    for (uint32_t &v : noise)
        v = random();
    struct Case {
        const char *name;
        uint32_t width, height;
        std::function<uint32_t(uint32_t, uint32_t)> colour;
    };
    const Case cases[] = {
        {"one pixel", 1, 1, [](uint32_t, uint32_t) { return 0x123456u; }},
        {"two colours", 33, 17, [](uint32_t x, uint32_t y) { return (x + y) % 2 ? 0xFFFFFFu : 0; }},
        {"256 colours", 64, 40,
         [](uint32_t x, uint32_t y) { return ((x * 7 + y * 13) % 256) * 0x010203u; }},
        {"257 colours", 257, 3, [](uint32_t x, uint32_t) { return x * 0x00FF01u; }},
        {"noise", 97, 61, [&](uint32_t x, uint32_t y) { return noise[y * 97 + x]; }},
        {"tile repeated", 200, 50,
         [&](uint32_t x, uint32_t y) { return noise[(y % 8) * 97 + x % 8]; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = TrueColorDump("webp-kind.xwd", c.width, c.height, c.colour);
        ExpectWebpEqualsPpm(in, false);
        std::remove(in.c_str());
    }
    xwd::XWDHEADER h = PseudoColorHeader(21, 5);
    h.colormap_entries = h.ncolors = 3;
    std::vector<uint8_t> tail;
    PutColorEntry(&tail, 0, 0xFFFF, 0, 0);
    PutColorEntry(&tail, 1, 0, 0x8000, 0);
    PutColorEntry(&tail, 2, 0x1234, 0x5678, 0x9ABC);
    for (int i = 0; i < 21 * 5; ++i)
        tail.push_back(uint8_t(i % 3));
    const std::vector<uint8_t> file = XwdFile(h, tail);
    const std::string in = WorkPath("webp-indexed.xwd");
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    SCOPED_TRACE("8-bit indexed");
    ExpectWebpEqualsPpm(in, false);
    std::remove(in.c_str());
}

// libwebp's limit is 16383 pixels a side: one more is refused before any
// encoding, with the limit in the reason, and nothing is written; the limit
// itself is written.
TEST(CorpusWebp, PicturesPastTheLimitAreRefusedWithASentence) {
    ASSERT_EQ(RealFilterError(), "");
    const std::string out = WorkPath("webp-limit.webp");
    struct Case {
        uint32_t width, height;
        bool refused;
    };
    for (const Case &c : {Case{16384, 1, true}, Case{1, 16384, true}, Case{16383, 2, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string in = TrueColorDump("webp-limit.xwd", c.width, c.height,
                                             [](uint32_t x, uint32_t) { return x; });
        std::remove(out.c_str());
        const int32_t status = RealImport(in, "webp", out, false);
        struct stat st {};
        if (c.refused) {
            EXPECT_NE(status, 0);
            const RealReason r = RealLastReason();
            EXPECT_EQ(r.reason, KUVET_REASON_OUTPUT_LIMIT);
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(r.text,
                      "WebP holds at most 16383 pixels in either direction; the picture is " +
                          std::to_string(c.width) + " by " + std::to_string(c.height));
            EXPECT_NE(stat(out.c_str(), &st), 0) << "a refused picture left a file";
        } else {
            EXPECT_EQ(status, 0);
            RgbImage image;
            EXPECT_EQ(DecodeWebp(ReadText(out), &image), "");
            EXPECT_EQ(image.width, c.width);
        }
        std::remove(in.c_str());
    }
    std::remove(out.c_str());
}

} // namespace
} // namespace kv::test
