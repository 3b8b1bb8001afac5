// Every file of the shared corpus that decodes, written as PNG as a host
// writes it (libkuvet.so and the real vordel.flt) and read back through
// libpng: with the reductions, without them, and with one compressing
// thread and many, the pixels are exactly those of the file's PPM, and
// one thread and many write the same bytes.  The corpus holds every kind of
// reduced picture; the test checks that each layout was met.
#include "xwd/corpus.h"
#include "xwd/real_import.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace kv::test {
namespace {

std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PngFile {
    std::string error; // empty when it decoded
    int colourType = -1, bitDepth = 0;
    RgbImage image;
};

PngFile DecodePng(const std::string &bytes) {
    PngFile file;
    if (bytes.size() < 26) {
        file.error = "too short for a PNG";
        return file;
    }
    file.bitDepth = static_cast<unsigned char>(bytes[24]);
    file.colourType = static_cast<unsigned char>(bytes[25]);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        file.error = png.message;
        return file;
    }
    png.format = PNG_FORMAT_RGB;
    file.image.width = png.width;
    file.image.height = png.height;
    file.image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, file.image.pixels.data(), 0, nullptr))
        file.error = png.message;
    return file;
}

std::string LayoutName(const PngFile &file) {
    const char *kind = file.colourType == 0   ? "grey"
                       : file.colourType == 2 ? "rgb"
                       : file.colourType == 3 ? "palette"
                                              : "other";
    return std::string(kind) + std::to_string(file.bitDepth);
}

TEST(CorpusPng, EveryDecodedFileComesBackFromPngPixelForPixelWithEveryThreadCount) {
    if (CorpusDir().empty())
        GTEST_SKIP() << "no shared corpus at " KUVET_SHARED_DIR "/corpus/xwd";
    ASSERT_EQ(RealFilterError(), "");
    const std::string ppm = WorkPath("corpus-png.ppm"), png = WorkPath("corpus-png.png");
    std::map<std::string, int> layouts;
    int files = 0;
    for (const CorpusCase &c : LoadCorpus()) {
        if (c.expect != "decode")
            continue;
        SCOPED_TRACE(c.name);
        if (RealImport(c.file, "ppm", ppm, true) != 0)
            continue; // the PPM corpus test reports it
        RgbImage expected;
        ASSERT_TRUE(ReadPpm(ppm, &expected));
        std::string oneThread;
        for (const char *format :
             {"png:threads=1", "png", "png:threads=16", "png:reduce=0", "png:level=1,threads=3"}) {
            SCOPED_TRACE(format);
            ASSERT_EQ(RealImport(c.file, format, png, true), 0);
            const std::string bytes = ReadText(png);
            const PngFile file = DecodePng(bytes);
            ASSERT_EQ(file.error, "");
            EXPECT_EQ(CompareImages(file.image, expected, 0), "");
            const std::string f = format;
            if (f == "png:threads=1") {
                oneThread = bytes;
                ++layouts[LayoutName(file)];
            } else if (f == "png" || f == "png:threads=16") {
                EXPECT_EQ(bytes, oneThread) << "bytes differ from one thread's";
            } else if (f == "png:reduce=0") {
                EXPECT_TRUE(file.colourType == 2 || file.colourType == 3) << LayoutName(file);
            }
        }
        ++files;
    }
    std::string seen;
    for (const auto &[name, count] : layouts)
        seen += " " + name + "=" + std::to_string(count);
    std::printf("[ corpus ] %d files through PNG:%s\n", files, seen.c_str());
    for (const char *layout :
         {"grey1", "grey8", "palette1", "palette2", "palette4", "palette8", "rgb8"})
        EXPECT_TRUE(layouts.count(layout)) << "no corpus file was written as " << layout;
    std::remove(ppm.c_str());
    std::remove(png.c_str());
}

} // namespace
} // namespace kv::test
