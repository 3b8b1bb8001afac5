// The lossless reductions of PNG output and its parallel compression, read
// back through libpng: every reduction gives exactly the picture's pixels,
// in the smallest layout that holds them, and the bytes do not depend on
// the number of threads.
#include "driver/driver_harness.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace drivertest;

namespace {

// An RGB picture whose pixel x, y is colour(x, y).
Picture rgbPicture(int columns, int rows, const std::function<uint32_t(int, int)> &colour) {
    Picture p = makeDirect(columns, rows, 1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            p.setValue(x, y, colour(x, y));
    return p;
}

uint32_t grey(int level) {
    return uint32_t(level) * 0x010101u;
}

// Blocks of `count` colours in turn, so runs and rows both repeat.
uint32_t paletteColour(int x, int y, int count) {
    const int n = (x / 3 + y / 2) % count;
    return uint32_t(n * 37 & 255) << 16 | uint32_t(n * 101 & 255) << 8 | uint32_t(255 - n);
}

struct Reduction {
    const char *name;
    Picture picture;
    int colourType, bitDepth, paletteEntries;
};

std::vector<Reduction> reductions() {
    std::vector<Reduction> cases = {
        {"grey_two_levels_1bit",
         rgbPicture(37, 11, [](int x, int y) { return grey((x + y) % 2 * 255); }),
         PNG_COLOR_TYPE_GRAY, 1, 0},
        {"grey_by_85_2bit", rgbPicture(37, 11, [](int x, int y) { return grey((x + y) % 4 * 85); }),
         PNG_COLOR_TYPE_GRAY, 2, 0},
        {"grey_by_17_4bit",
         rgbPicture(37, 11, [](int x, int y) { return grey((x * y) % 16 * 17); }),
         PNG_COLOR_TYPE_GRAY, 4, 0},
        {"grey_three_levels_not_of_a_lower_depth_8bit",
         rgbPicture(37, 11, [](int x, int) { return grey(x % 3 * 100); }), PNG_COLOR_TYPE_GRAY, 8,
         0},
        {"grey_every_level_8bit",
         rgbPicture(64, 9, [](int x, int y) { return grey((x * 4 + y) & 255); }),
         PNG_COLOR_TYPE_GRAY, 8, 0},
        {"one_colour_1bit", rgbPicture(5, 3, [](int, int) { return 0x123456u; }),
         PNG_COLOR_TYPE_PALETTE, 1, 1},
        {"two_colours_1bit", rgbPicture(40, 7, [](int x, int y) { return paletteColour(x, y, 2); }),
         PNG_COLOR_TYPE_PALETTE, 1, 2},
        {"four_colours_2bit",
         rgbPicture(41, 7, [](int x, int y) { return paletteColour(x, y, 4); }),
         PNG_COLOR_TYPE_PALETTE, 2, 4},
        {"sixteen_colours_4bit",
         rgbPicture(43, 9, [](int x, int y) { return paletteColour(x, y, 16); }),
         PNG_COLOR_TYPE_PALETTE, 4, 16},
        {"seventeen_colours_8bit",
         rgbPicture(43, 9, [](int x, int y) { return paletteColour(x, y, 17); }),
         PNG_COLOR_TYPE_PALETTE, 8, 17},
        {"256_colours_8bit",
         rgbPicture(256, 3, [](int x, int) { return paletteColour(3 * x, 0, 256); }),
         PNG_COLOR_TYPE_PALETTE, 8, 256},
        {"257_colours_first_row_rgb",
         rgbPicture(300, 4, [](int x, int y) { return uint32_t(x * 7919 + y); }),
         PNG_COLOR_TYPE_RGB, 8, 0},
        // the 257th colour in the very last pixel: every row before was held
        {"257th_colour_last_pixel_rgb",
         rgbPicture(64, 20,
                    [](int x, int y) {
                        return y == 19 && x == 63 ? 0xFEDCBAu
                                                  : paletteColour(3 * ((y * 64 + x) % 256), 0, 256);
                    }),
         PNG_COLOR_TYPE_RGB, 8, 0},
    };
    // Indexed rasters keep the entries they use, renumbered in table order.
    Picture three = makeIndexed(29, 13, -8);
    for (int y = 0; y < three.rows; ++y)
        for (int x = 0; x < three.columns; ++x)
            three.setValue(x, y, uint32_t((x + y) % 3 * 90 + 5)); // 5, 95, 185
    cases.push_back({"indexed8_three_used_2bit", three, PNG_COLOR_TYPE_PALETTE, 2, 3});
    Picture one = makeIndexed(17, 5, -4);
    for (int y = 0; y < one.rows; ++y)
        for (int x = 0; x < one.columns; ++x)
            one.setValue(x, y, 7);
    cases.push_back({"indexed4_one_used_1bit", one, PNG_COLOR_TYPE_PALETTE, 1, 1});
    Picture outside = makeIndexed(31, 9, -8); // indices outside the table: black entries
    cases.push_back({"indexed8_every_index_8bit", outside, PNG_COLOR_TYPE_PALETTE, 8, 0});
    Picture bits1 = makeIndexed(13, 7, -1);
    cases.push_back({"indexed1_both_used_1bit", bits1, PNG_COLOR_TYPE_PALETTE, 1, 2});
    return cases;
}

TEST(PngReductions, EachGivesBackEveryPixelInTheSmallestLayout) {
    for (const Reduction &c : reductions()) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory(std::string("reduce_") + c.name);
        RenderResult result = render(dir + "/out.png", "png", c.picture, {{3, 1, 5}});
        ASSERT_EQ(result.open, 0);
        ASSERT_EQ(result.close, 0);
        EXPECT_TRUE(result.errors.empty());
        const Image image = readPng(dir + "/out.png");
        expectPixels(image, c.picture);
        EXPECT_EQ(image.colorType, c.colourType);
        EXPECT_EQ(image.bitDepth, c.bitDepth);
        if (c.paletteEntries > 0) {
            EXPECT_EQ(image.paletteEntries, c.paletteEntries);
        }

        RenderResult plain = render(dir + "/plain.png", "png:reduce=0", c.picture);
        ASSERT_EQ(plain.close, 0);
        const Image unreduced = readPng(dir + "/plain.png");
        expectPixels(unreduced, c.picture);
        EXPECT_EQ(unreduced.colorType,
                  c.picture.precision == -24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE);
    }
}

// A picture of many chunks: one thread and many give the same bytes, with
// reductions and without, for palette, grey and RGB content.
TEST(PngThreads, OneThreadAndManyWriteTheSameBytes) {
    const Picture pictures[] = {
        rgbPicture(1200, 700,
                   [](int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u) & 0xFFFFFFu; }),
        rgbPicture(1500, 900, [](int x, int y) { return paletteColour(x, y, 200); }),
        rgbPicture(1100, 800, [](int x, int y) { return grey((x ^ y) & 255); }),
    };
    const std::string dir = freshDirectory("png_threads");
    for (const Picture &picture : pictures)
        for (const char *options : {"", ",reduce=0", ",level=1"}) {
            SCOPED_TRACE(options);
            std::string first;
            for (const char *threads : {"threads=1", "threads=2", "threads=7", "threads=64"}) {
                const std::string format = std::string("png:") + threads + options;
                ASSERT_EQ(render(dir + "/out.png", format, picture).close, 0) << format;
                const std::string bytes = readFile(dir + "/out.png");
                if (first.empty()) {
                    first = bytes;
                    expectPixels(readPng(dir + "/out.png"), picture);
                    EXPECT_GT(first.size(), 0u);
                } else {
                    ASSERT_EQ(bytes, first) << format;
                }
            }
        }
}

// The address space needed by this process now, in bytes.
[[maybe_unused]] size_t currentAddressSpace() {
    std::ifstream status("/proc/self/status");
    std::string key;
    size_t kb = 0;
    while (status >> key)
        if (key == "VmSize:" && status >> kb)
            return kb * 1024;
    return 0;
}

// With too little address space for the threads' stacks and all the
// compressor's memory, the picture is finished with fewer threads (down to
// none beside the caller), and its bytes are those of one thread.
TEST(PngThreads, ThreadsThatCannotBeHadLeaveTheSameBytes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves address space of its own";
#else
    const Picture picture = rgbPicture(
        1200, 700, [](int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u) & 0xFFFFFFu; });
    const std::string dir = freshDirectory("png_threads_short");
    ASSERT_EQ(render(dir + "/one.png", "png:threads=1", picture).close, 0);
    const std::string one = readFile(dir + "/one.png");
    for (size_t room : {size_t(24) << 20, size_t(40) << 20, size_t(64) << 20}) {
        SCOPED_TRACE(room >> 20);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = currentAddressSpace() + room;
            setrlimit(RLIMIT_AS, &limit);
            _exit(render(dir + "/many.png", "png:threads=16", picture).close == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(readFile(dir + "/many.png"), one);
    }
#endif
}

// Rows beyond the memory bound go to a temporary file in TMPDIR, which is
// gone when the picture is done, and when it fails; a TMPDIR that cannot
// take the file fails the picture, leaving no output.
TEST(PngReductions, HeldRowsBeyondTheBoundUseATemporaryFileThatIsAlwaysRemoved) {
    const Picture big =
        rgbPicture(3000, 1800, [](int x, int y) { return paletteColour(x, y, 100); });
    const std::string dir = freshDirectory("png_held");
    const std::string tmp = dir + "/tmp";
    ASSERT_EQ(system(("mkdir -p " + tmp).c_str()), 0);
    const char *saved = getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    RenderResult result = render(dir + "/out.png", "png", big);
    EXPECT_EQ(result.close, 0);
    expectPixels(readPng(dir + "/out.png"), big);
    EXPECT_TRUE(listDirectory(tmp).empty());

    SendOptions cancelled;
    cancelled.bands.assign(18, 100);
    cancelled.stopAfterRows = 1500;
    render(dir + "/cancelled.png", "png", big, cancelled);
    EXPECT_FALSE(exists(dir + "/cancelled.png"));
    EXPECT_TRUE(listDirectory(tmp).empty());

    setenv("TMPDIR", (dir + "/missing").c_str(), 1);
    result = render(dir + "/refused.png", "png", big);
    EXPECT_NE(result.close == 0 && result.errors.empty(), true);
    EXPECT_FALSE(exists(dir + "/refused.png"));
    if (saved)
        setenv("TMPDIR", savedValue.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

} // namespace
