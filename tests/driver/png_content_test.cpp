// PNG output on every kind of picture: noise that no setting compresses,
// tiles and icons repeated across a screen, text over a background, few
// colours and many.  Every file is read back through libpng to exactly its
// pixels, its zlib stream is inflated whole on its own (ending where the
// data ends), and the bytes do not depend on the number of threads.
//
// The seeded property test draws pictures of random kind and size (1x1 up
// to several chunks); KUVET_PNG_PROPERTY_SEED and KUVET_PNG_PROPERTY_CASES
// run other or more of them.
#include "driver/driver_harness.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <tuple>

using namespace drivertest;

namespace {

using Rng = std::mt19937;

int uniform(Rng &rng, int lowest, int highest) {
    return std::uniform_int_distribution<int>(lowest, highest)(rng);
}

uint32_t randomColour(Rng &rng) {
    return uint32_t(rng()) & 0xFFFFFFu;
}

Picture rgbPicture(int columns, int rows, const std::function<uint32_t(int, int)> &colour) {
    Picture p = makeDirect(columns, rows, 1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            p.setValue(x, y, colour(x, y));
    return p;
}

// A square of `size` pixels: smooth (a blend of random corners with a
// little grain, as a fractal or photograph tile), a gradient, or noise.
enum class TileKind { Smooth, Gradient, Noise };

std::vector<uint32_t> makeTile(int size, TileKind kind, Rng &rng) {
    std::vector<uint32_t> tile(size_t(size) * size);
    const uint32_t corner[4] = {randomColour(rng), randomColour(rng), randomColour(rng),
                                randomColour(rng)};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint32_t v = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                auto c = [&](int i) { return int(corner[i] >> shift & 255); };
                const int top = c(0) + (c(1) - c(0)) * x / size;
                const int bottom = c(2) + (c(3) - c(2)) * x / size;
                int level = top + (bottom - top) * y / size;
                if (kind == TileKind::Smooth)
                    level += uniform(rng, -6, 6);
                if (kind == TileKind::Noise)
                    level = uniform(rng, 0, 255);
                v |= uint32_t(level < 0 ? 0 : level > 255 ? 255 : level) << shift;
            }
            tile[size_t(y) * size + x] = v;
        }
    return tile;
}

Picture noise(int columns, int rows, Rng &rng) {
    return rgbPicture(columns, rows, [&](int, int) { return randomColour(rng); });
}

Picture tiled(int columns, int rows, int tileSize, TileKind kind, Rng &rng) {
    const std::vector<uint32_t> tile = makeTile(tileSize, kind, rng);
    return rgbPicture(columns, rows, [&](int x, int y) {
        return tile[size_t(y % tileSize) * tileSize + x % tileSize];
    });
}

// An icon of 32x32 in a grid over a gradient, as a file manager shows them.
Picture icons(int columns, int rows, Rng &rng) {
    const std::vector<uint32_t> icon = makeTile(32, TileKind::Noise, rng);
    const std::vector<uint32_t> backdrop = makeTile(64, TileKind::Gradient, rng);
    return rgbPicture(columns, rows, [&](int x, int y) {
        const int ix = x % 48, iy = y % 56;
        if (ix >= 8 && ix < 40 && iy >= 8 && iy < 40)
            return icon[size_t(iy - 8) * 32 + (ix - 8)];
        return backdrop[size_t(y * 64 / (rows + 1)) * 64 + x * 64 / (columns + 1)];
    });
}

// Glyphs of 6x13 cells, in two colours, inside a window over a tiled
// background.
Picture terminal(int columns, int rows, Rng &rng) {
    const std::vector<uint32_t> tile = makeTile(96, TileKind::Smooth, rng);
    std::vector<uint8_t> glyphs(95 * 6 * 13);
    for (uint8_t &bit : glyphs)
        bit = uint8_t(uniform(rng, 0, 3) == 0);
    const uint32_t ink = randomColour(rng), paper = randomColour(rng);
    const int left = columns / 8, top = rows / 8;
    return rgbPicture(columns, rows, [&](int x, int y) {
        if (x < left || y < top || x >= columns - left || y >= rows - top)
            return tile[size_t(y % 96) * 96 + x % 96];
        const int cx = (x - left) / 6, cy = (y - top) / 13;
        const int glyph = (cx * 7 + cy * 31 + cx * cy) % 95;
        const bool on = glyphs[size_t(glyph) * 78 + size_t((y - top) % 13) * 6 + (x - left) % 6];
        return on ? ink : paper;
    });
}

Picture fewColours(int columns, int rows, int count, Rng &rng) {
    std::vector<uint32_t> colours(static_cast<size_t>(count));
    for (uint32_t &c : colours)
        c = randomColour(rng);
    return rgbPicture(columns, rows,
                      [&](int, int) { return colours[size_t(uniform(rng, 0, count - 1))]; });
}

// A screen of text in 24 colours as an 8-bit PseudoColor dump whose
// colour map scatters them over its 256 entries, as X's maps do; `rgb`
// gives the same screen as a TrueColor dump.
Picture scatteredMapScreen(int columns, int rows, bool rgb) {
    auto colourOf = [](int k) {
        COLORREC c{};
        c.red = uint8_t(30 + k * 9), c.green = uint8_t(200 - k * 5), c.blue = uint8_t(k * 53);
        return c;
    };
    Rng rng(23);
    std::vector<uint8_t> glyphs(95 * 6 * 13);
    for (uint8_t &bit : glyphs)
        bit = uint8_t(uniform(rng, 0, 3) == 0);
    auto numberAt = [&](int x, int y) {
        const int cx = x / 6, cy = y / 13, glyph = (cx * 7 + cy * 31 + cx * cy) % 95;
        const bool ink = glyphs[size_t(glyph) * 78 + size_t(y % 13) * 6 + size_t(x % 6)] != 0;
        return ink ? (cx * 3 + cy) % 8 : 8 + (x / 40 + y / 30) % 16;
    };
    if (rgb)
        return rgbPicture(columns, rows, [&](int x, int y) {
            const COLORREC c = colourOf(numberAt(x, y));
            return uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
        });
    Picture p = makeIndexed(columns, rows, -8);
    p.tableStart = 0;
    p.table.assign(256, COLORREC{});
    for (int k = 0; k < 24; ++k)
        p.table[size_t(k * 97 + 11) % 256] = colourOf(k);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            p.setValue(x, y, uint32_t(numberAt(x, y) * 97 + 11) % 256);
    return p;
}

Picture greyNoise(int columns, int rows, Rng &rng) {
    return rgbPicture(columns, rows,
                      [&](int, int) { return uint32_t(uniform(rng, 0, 255)) * 0x010101u; });
}

Picture indexedNoise(int columns, int rows, int precision, Rng &rng) {
    Picture p = makeIndexed(columns, rows, precision);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            p.setValue(x, y, uint32_t(uniform(rng, 0, (1 << -precision) - 1)));
    return p;
}

// The zlib stream of a PNG's IDAT chunks, inflated alone: true when it
// ends (Z_STREAM_END) exactly where the data ends and gives `expected`
// bytes, which `stream` then holds.
::testing::AssertionResult idatInflatesWhole(const std::string &file, size_t expected,
                                             std::vector<unsigned char> *stream = nullptr) {
    std::string idat;
    auto be32 = [&](size_t at) {
        const auto *b = reinterpret_cast<const unsigned char *>(file.data()) + at;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    };
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(at);
        if (file.compare(at + 4, 4, "IDAT") == 0)
            idat.append(file, at + 8, length);
        at += 12 + size_t(length);
    }
    std::vector<unsigned char> out(expected + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return ::testing::AssertionFailure() << "inflateInit";
    z.next_in = reinterpret_cast<Bytef *>(idat.data());
    z.avail_in = uInt(idat.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    const size_t produced = out.size() - z.avail_out, left = z.avail_in;
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        return ::testing::AssertionFailure() << "inflate: " << status << " after " << produced;
    if (left != 0 || produced != expected)
        return ::testing::AssertionFailure()
               << produced << " bytes of " << expected << ", " << left << " left over";
    if (stream != nullptr)
        *stream = std::move(out);
    return ::testing::AssertionSuccess();
}

// The stream's pieces are gathered into IDAT chunks of up to 256 KiB (one
// piece larger than that stands alone): no two neighbouring chunks would
// have fitted into one.
::testing::AssertionResult idatChunksAreGathered(const std::string &file) {
    constexpr size_t kIdatBytes = 256 * 1024;
    std::vector<size_t> lengths;
    for (size_t at = 8; at + 12 <= file.size();) {
        const auto *b = reinterpret_cast<const unsigned char *>(file.data()) + at;
        const uint32_t length =
            uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        if (file.compare(at + 4, 4, "IDAT") == 0)
            lengths.push_back(length);
        at += 12 + size_t(length);
    }
    for (size_t i = 0; i + 1 < lengths.size(); ++i)
        if (lengths[i] + lengths[i + 1] <= kIdatBytes)
            return ::testing::AssertionFailure()
                   << "IDAT " << i << " (" << lengths[i] << " bytes) and the next ("
                   << lengths[i + 1] << ") would fit in one";
    return ::testing::AssertionSuccess();
}

// Rows of the written file's layout, filter byte included.
size_t streamBytes(const Image &image) {
    const int channels = image.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const size_t rowBits = size_t(image.width) * size_t(channels) * size_t(image.bitDepth);
    return size_t(image.height) * ((rowBits + 7) / 8 + 1);
}

const char *const kSettings[] = {"",         ",reduce=0", ",level=0",
                                 ",level=1", ",level=9",  ",reduce=0,level=9"};

// Writes `picture` with `settings` on 1 and on several threads: both must
// succeed, be the same bytes, decode to the picture's pixels and hold a
// whole zlib stream.  The file's size, or 0 after a failure.
size_t expectWrittenWhole(const std::string &dir, const Picture &picture,
                          const std::string &settings) {
    SCOPED_TRACE("png:threads=N" + settings);
    std::string first;
    for (const char *threads : {"threads=1", "threads=6"}) {
        const std::string path = dir + "/out.png";
        const RenderResult result = render(path, std::string("png:") + threads + settings, picture);
        EXPECT_EQ(result.close, 0) << threads;
        EXPECT_TRUE(result.errors.empty()) << threads;
        if (result.close != 0)
            return 0;
        const std::string bytes = readFile(path);
        if (!first.empty()) {
            EXPECT_TRUE(bytes == first) << "bytes differ with " << threads;
            continue;
        }
        first = bytes;
        const Image image = readPng(path);
        expectPixels(image, picture);
        if (!image.ok)
            return 0;
        EXPECT_TRUE(idatInflatesWhole(bytes, streamBytes(image)));
        EXPECT_TRUE(idatChunksAreGathered(bytes));
    }
    return first.size();
}

struct Case {
    std::string name;
    Picture picture;
};

// The sizes at which incompressible pictures overran their chunk's
// buffer, and rows that end exactly where a 256 KiB chunk does.
std::vector<Case> namedCases() {
    Rng rng(19);
    std::vector<Case> cases;
    cases.push_back({"noise_296x296", noise(296, 296, rng)});
    cases.push_back({"noise_512x512", noise(512, 512, rng)});
    cases.push_back({"noise_107x814", noise(107, 814, rng)});
    cases.push_back({"noise_1x1", noise(1, 1, rng)});
    cases.push_back({"noise_rows_end_at_chunks_21845x9", noise(21845, 9, rng)});
    cases.push_back({"noise_rows_cross_chunks_21846x9", noise(21846, 9, rng)});
    cases.push_back({"grey_noise_rows_end_at_chunks_32767x17", greyNoise(32767, 17, rng)});
    cases.push_back({"indexed8_noise_600x900", indexedNoise(600, 900, -8, rng)});
    cases.push_back({"indexed4_noise_1500x900", indexedNoise(1500, 900, -4, rng)});
    cases.push_back({"tile_noise_37_700x500", tiled(700, 500, 37, TileKind::Noise, rng)});
    cases.push_back({"tile_smooth_128_900x600", tiled(900, 600, 128, TileKind::Smooth, rng)});
    cases.push_back({"icons_800x500", icons(800, 500, rng)});
    cases.push_back({"terminal_800x500", terminal(800, 500, rng)});
    return cases;
}

TEST(PngContent, IncompressibleAndRepeatedPicturesAreWrittenWhole) {
    for (Case &c : namedCases()) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("png_content_" + c.name);
        for (const char *settings : kSettings)
            expectWrittenWhole(dir, c.picture, settings);
    }
}

// A tile repeated across a screen is found by the default settings: no
// larger than zlib's default search on every chunk (what the other
// converters write), where run-length coding alone, which sees no repeat
// further back than a pixel, is several times larger.
TEST(PngContent, RepeatedTilesAndIconsAreFoundByTheDefault) {
    Rng rng(7);
    const Case cases[] = {
        {"tile_smooth_128", tiled(1920, 300, 128, TileKind::Smooth, rng)},
        {"tile_noise_64", tiled(1920, 300, 64, TileKind::Noise, rng)},
        {"tile_gradient_200", tiled(1920, 300, 200, TileKind::Gradient, rng)},
        {"icons", icons(1920, 300, rng)},
        {"terminal", terminal(1920, 300, rng)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("png_repeats_" + c.name);
        const size_t chosen = expectWrittenWhole(dir, c.picture, "");
        const size_t zlibDefault = expectWrittenWhole(dir, c.picture, ",level=6");
        ASSERT_GT(zlibDefault, 0u);
        EXPECT_LE(chosen, zlibDefault);
    }
}

// Higher efforts trade time for size: every effort that compares the
// candidates on the same chunks (3-6) is no larger than the first
// candidate alone (effort 2), those of larger chunks within 0.1% of it
// (noise gains nothing from them and pays for other block ends), and the
// whole-chunk comparison no larger than the default's samples.
TEST(PngContent, HigherEffortsAreNoLarger) {
    Rng rng(11);
    const Case cases[] = {
        {"tile_smooth_128", tiled(700, 160, 128, TileKind::Smooth, rng)},
        {"terminal", terminal(600, 300, rng)},
        {"noise", noise(300, 200, rng)},
        {"few_colours", fewColours(500, 200, 40, rng)},
        {"scattered_map_screen", scatteredMapScreen(900, 400, false)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("png_efforts_" + c.name);
        size_t sizes[10] = {};
        for (int effort = 2; effort <= 9; ++effort) {
            sizes[effort] = expectWrittenWhole(dir, c.picture, ",effort=" + std::to_string(effort));
            ASSERT_GT(sizes[effort], 0u);
        }
        for (int effort = 3; effort <= 6; ++effort)
            EXPECT_LE(sizes[effort], sizes[2]) << "effort " << effort;
        for (int effort = 7; effort <= 9; ++effort)
            EXPECT_LE(double(sizes[effort]), 1.001 * double(sizes[2])) << "effort " << effort;
        EXPECT_LE(sizes[8], sizes[5]);
        EXPECT_LE(sizes[9], sizes[8]);
    }
}

// An indexed screen's palette is renumbered in the order its rows first use
// it where that is smaller, as a TrueColor dump's colours are numbered: the
// PseudoColor dump of a screen is written as small as its TrueColor twin.
TEST(PngContent, AScatteredColourMapIsWrittenAsSmallAsItsTrueColorTwin) {
    const std::string dir = freshDirectory("png_scattered_map");
    for (const char *effort : {",effort=5", ",effort=8"}) {
        SCOPED_TRACE(effort);
        const size_t indexed =
            expectWrittenWhole(dir, scatteredMapScreen(1500, 900, false), effort);
        const size_t rgb = expectWrittenWhole(dir, scatteredMapScreen(1500, 900, true), effort);
        ASSERT_GT(rgb, 0u);
        EXPECT_LE(indexed, rgb);
    }
}

// The row filters of a picture of whole-byte samples are chosen by trying:
// none on a grey screen (text over flat areas, where filtering breaks the
// repeats), the adaptive ones on a smooth grey photograph and on a palette
// of a gradient tiled over a screen (effort 8), none on a palette screen.
TEST(PngContent, RowFiltersAreChosenByTrial) {
    Rng rng(5);
    const Picture screen = rgbPicture(900, 300, [](int x, int y) {
        const bool ink = ((x / 6 * 7 + y / 13 * 31) % 11 + (x % 6) * (y % 13)) % 5 == 0;
        return (ink ? 230u : 60u + uint32_t(x / 300) * 40u) * 0x010101u;
    });
    const Picture photo = rgbPicture(900, 300, [&](int x, int y) {
        return uint32_t((x + y) / 5 + uniform(rng, 0, 3)) * 0x010101u;
    });
    // 64 colours, a diagonal gradient tile of 64 pixels
    const Picture gradient = rgbPicture(1500, 300, [](int x, int y) {
        const uint32_t level = uint32_t((x % 64 + y % 64) / 2);
        return (level * 3u) << 16 | (200u - level) << 8 | (40u + level);
    });
    const Picture paletteScreen = rgbPicture(900, 300, [](int x, int y) {
        const bool ink = ((x / 6 * 7 + y / 13 * 31) % 11 + (x % 6) * (y % 13)) % 5 == 0;
        return ink ? 0xE0E040u : 0x202060u + uint32_t(x / 40) * 0x080000u; // 24 colours
    });
    for (const auto &[name, picture, unfiltered, effort, type] :
         {std::tuple{"grey_screen", &screen, true, "", PNG_COLOR_TYPE_GRAY},
          std::tuple{"grey_photo", &photo, false, "", PNG_COLOR_TYPE_GRAY},
          std::tuple{"palette_gradient", &gradient, false, ",effort=8", PNG_COLOR_TYPE_PALETTE},
          std::tuple{"palette_screen", &paletteScreen, true, ",effort=8",
                     PNG_COLOR_TYPE_PALETTE}}) {
        SCOPED_TRACE(name);
        const std::string dir = freshDirectory(std::string("png_filters_") + name);
        ASSERT_GT(expectWrittenWhole(dir, *picture, effort), 0u);
        const std::string bytes = readFile(dir + "/out.png");
        const Image image = readPng(dir + "/out.png");
        ASSERT_EQ(image.colorType, type);
        ASSERT_EQ(image.bitDepth, 8);
        std::vector<unsigned char> stream;
        ASSERT_TRUE(idatInflatesWhole(bytes, streamBytes(image), &stream));
        int filtered = 0;
        for (size_t at = 0; at < stream.size(); at += size_t(image.width) + 1)
            filtered += stream[at] != 0;
        if (unfiltered)
            EXPECT_EQ(filtered, 0);
        else
            EXPECT_GT(filtered, image.height / 2);
    }
}

// A picture of random kind: the content table's kinds and the reductions'
// (few colours, grey, indexed).
Picture randomPicture(Rng &rng, std::string &name) {
    // Mostly small, now and then several chunks.
    const int area = uniform(rng, 0, 4) == 0 ? uniform(rng, 90000, 300000) : uniform(rng, 1, 20000);
    const int columns = uniform(rng, 1, area < 2000 ? area : 2000);
    const int rows = area / columns < 1 ? 1 : area / columns;
    name = std::to_string(columns) + "x" + std::to_string(rows);
    switch (uniform(rng, 0, 9)) {
    case 0:
        return name += " noise", noise(columns, rows, rng);
    case 1:
        return name += " tile",
               tiled(columns, rows, uniform(rng, 1, 150), TileKind(uniform(rng, 0, 2)), rng);
    case 2:
        return name += " icons", icons(columns, rows, rng);
    case 3:
        return name += " terminal", terminal(columns, rows, rng);
    case 4:
        return name += " few colours", fewColours(columns, rows, uniform(rng, 1, 256), rng);
    case 5:
        return name += " grey noise", greyNoise(columns, rows, rng);
    case 6:
        return name += " indexed8", indexedNoise(columns, rows, -8, rng);
    case 7:
        return name += " indexed4", indexedNoise(columns, rows, -4, rng);
    case 8:
        return name += " indexed1", indexedNoise(columns, rows, -1, rng);
    default:
        return name += " 257 colours", fewColours(columns, rows, 257, rng);
    }
}

unsigned environmentNumber(const char *name, unsigned otherwise) {
    const char *text = getenv(name);
    return text != nullptr && *text != '\0' ? unsigned(strtoul(text, nullptr, 10)) : otherwise;
}

TEST(PngContent, RandomPicturesOfEveryKindAreWrittenWhole) {
    const unsigned seed = environmentNumber("KUVET_PNG_PROPERTY_SEED", 20270102);
    const unsigned count = environmentNumber("KUVET_PNG_PROPERTY_CASES", 40);
    Rng rng(seed);
    const std::string dir = freshDirectory("png_property");
    for (unsigned i = 0; i < count; ++i) {
        std::string name;
        const Picture picture = randomPicture(rng, name);
        const char *settings = kSettings[size_t(uniform(rng, 0, std::size(kSettings) - 1))];
        SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(i) + ": " + name);
        expectWrittenWhole(dir, picture, settings);
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace
