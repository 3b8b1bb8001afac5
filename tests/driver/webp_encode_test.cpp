// The WebP encoder inside the driver: its progress reaches the host's status
// procedure while libwebp works after the last row, a stop answered there
// ends the picture with the driver's cancel code and no file, and a failed
// write is reported as one.
#include "polling_host.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cmath>
#include <vector>

using namespace drivertest;

namespace {

// Noise: libwebp's search has the most to do, so it reports many times.
Picture noise(int columns, int rows) {
    Picture p = makeDirect(columns, rows, 1);
    uint32_t state = 99;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            state = state * 1664525u + 1013904223u;
            p.setValue(x, y, state >> 8);
        }
    return p;
}

Image readWebp(const std::string &path) {
    Image image;
    const std::string bytes = readFile(path);
    int width = 0, height = 0;
    uint8_t *rgb = WebPDecodeRGB(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                 &width, &height);
    if (rgb == nullptr) {
        image.error = "libwebp does not read it";
        return image;
    }
    image.ok = true;
    image.width = width, image.height = height;
    image.rgb.assign(rgb, rgb + size_t(width) * size_t(height) * 3);
    WebPFree(rgb);
    return image;
}

TEST(WebpEncode, ProgressRisesToTheEndWhileLibwebpWorksAndThePixelsStay) {
    const std::string dir = freshDirectory("webp-progress");
    const Picture picture = noise(300, 200);
    for (const char *format : {"webp:effort=1", "webp", "webp:effort=9"}) {
        SCOPED_TRACE(format);
        PollingHost host;
        const Outcome outcome = encode(dir + "/out.webp", format, picture, host);
        EXPECT_TRUE(outcome.errors.empty());
        EXPECT_EQ(outcome.close, 0);
        ASSERT_GE(host.percents.size(), 3u) << "the encoder hardly reported";
        for (size_t i = 1; i < host.percents.size(); ++i)
            EXPECT_LE(host.percents[i - 1], host.percents[i]);
        EXPECT_EQ(host.percents.back(), 100);
        EXPECT_EQ(host.confirmations, 0);
        expectPixels(readWebp(dir + "/out.webp"), picture);
    }
}

// A wallpaper of a noise tile repeated: no pixel repeats its neighbour and
// there are thousands of colours, as in a photograph, but the tile comes
// back every 64 rows, which only the screens' search looks far enough for.
// The strip's trial must find it (the textures' setting alone made files
// 3 to 21 times larger on such wallpapers); the pixels stay exact.
TEST(WebpEncode, ATiledWallpaperGetsTheSearchThatFindsItsTile) {
    const std::string dir = freshDirectory("webp-tiled");
    const Picture tile = noise(64, 64);
    Picture picture = makeDirect(512, 512, 1);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.columns; ++x)
            picture.setValue(x, y, tile.value(x % 64, y % 64));
    PollingHost host;
    encode(dir + "/fast.webp", "webp:effort=1", picture, host);
    encode(dir + "/default.webp", "webp", picture, host);
    const size_t fast = readFile(dir + "/fast.webp").size();
    const size_t chosen = readFile(dir + "/default.webp").size();
    EXPECT_LT(chosen * 3, fast) << "default " << chosen << " bytes, effort 1 " << fast;
    expectPixels(readWebp(dir + "/default.webp"), picture);
}

TEST(WebpEncode, AStopConfirmedDuringTheEncodingEndsItWithTheCancelCodeAndNoFile) {
    const std::string dir = freshDirectory("webp-cancel");
    writeFile(dir + "/out.webp", "old");
    PollingHost host;
    host.stopAt = 2;
    const Outcome outcome = encode(dir + "/out.webp", "webp", noise(300, 200), host);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].code, DRV_ERR_CANCELLED);
    EXPECT_EQ(outcome.errors[0].function, DRV_RASTER_ROWS);
    EXPECT_EQ(host.percents.size(), 2u) << "libwebp went on after the stop";
    EXPECT_EQ(readFile(dir + "/out.webp"), "old");
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"out.webp"});
}

TEST(WebpEncode, AStopThatIsNotConfirmedGoesOn) {
    const std::string dir = freshDirectory("webp-unconfirmed");
    PollingHost host;
    host.stopAt = 1;
    host.confirm = false;
    const Picture picture = noise(40, 30);
    const Outcome outcome = encode(dir + "/out.webp", "webp", picture, host);
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(host.confirmations, 1);
    expectPixels(readWebp(dir + "/out.webp"), picture);
}

// The limit's error record carries only a code; C_GetErrorSentence gives
// its sentence until the instance opens a device again, and nothing for
// errors that have none.
TEST(WebpEncode, ALimitIsAnErrorWithASentenceKeptUntilTheNextOpen) {
    auto sentence =
        reinterpret_cast<PFN_C_GetErrorSentence>(DriverLibrary::get().lookup("C_GetErrorSentence"));
    ASSERT_NE(sentence, nullptr);
    const std::string dir = freshDirectory("webp-limit");
    Instance d;
    ASSERT_EQ(d.open(dir + "/out.webp", "webp"), 0);
    d.beginRaster(16384, 1, -24, 1, 0);
    std::vector<ERRREC> errors = d.drain();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, DRV_ERR_LIMIT);
    EXPECT_EQ(errors[0].function, DRV_BEGIN_RASTER);
    char text[200] = "x";
    EXPECT_EQ(sentence(d.raw(), text, sizeof text), DRV_ERR_LIMIT);
    EXPECT_STREQ(text, "WebP holds at most 16383 pixels in either direction; the picture is "
                       "16384 by 1");
    char small[8];
    EXPECT_EQ(sentence(d.raw(), small, sizeof small), DRV_ERR_LIMIT);
    EXPECT_STREQ(small, "WebP ho") << "cut to the buffer, terminated";
    EXPECT_EQ(d.close(), 0);
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{});
    EXPECT_EQ(sentence(d.raw(), text, sizeof text), DRV_ERR_LIMIT) << "kept after the close";
    ASSERT_EQ(d.open("/dev/full", "webp"), 0);
    EXPECT_EQ(sentence(d.raw(), text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    sendPicture(d, noise(8, 8));
    EXPECT_EQ(sentence(d.raw(), text, sizeof text), 0) << "a failed write has no sentence here";
    EXPECT_EQ(sentence(nullptr, text, sizeof text), 0);
}

// Effort 9 holds its encodings in memory and writes the smallest at the end.
TEST(WebpEncode, AFullDiskIsAWriteError) {
    for (const char *format : {"webp", "webp:effort=9"}) {
        SCOPED_TRACE(format);
        PollingHost host;
        const Outcome outcome = encode("/dev/full", format, noise(64, 64), host);
        ASSERT_FALSE(outcome.errors.empty());
        EXPECT_EQ(outcome.errors[0].code, DRV_ERR_WRITE);
    }
}

} // namespace

// Screens whose repeats lie further back than the pixel to the left: libwebp's
// size is not monotone in its quality there (a quality of 25 made an icon
// grid 14% larger than 0, method 2 a tile 18% larger than method 1).  Each
// fixture is narrower than the sample, so what the trials measure is the file.
Picture tiledRuns(int columns, int rows, int tile, uint32_t seed) {
    Picture p = makeDirect(columns, rows, 1);
    std::vector<uint32_t> cells(size_t(tile) * size_t(tile));
    for (auto &cell : cells) {
        seed = seed * 1664525u + 1013904223u;
        cell = seed >> 8;
    }
    // Runs of four along a row: as flat as a screen, with a tile's repeats.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            p.setValue(x, y, cells[size_t(y % tile) * size_t(tile) + size_t(x % tile / 4 * 4)]);
    return p;
}

Picture iconGrid() {
    Picture p = makeDirect(240, 200, 1);
    const Picture icon = tiledRuns(24, 24, 24, 7);
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.columns; ++x) {
            const bool onIcon = x % 40 < 24 && y % 40 < 24;
            p.setValue(x, y,
                       onIcon ? icon.value(x % 40, y % 40) : 0x204080u + uint32_t(y) * 0x10101u);
        }
    return p;
}

// Blocks of "text" in two colours over a tiled wallpaper.
Picture terminalOverTile() {
    Picture p = tiledRuns(256, 192, 32, 3);
    uint32_t state = 11;
    for (int y = 40; y < 160; ++y)
        for (int x = 16; x < 240; ++x) {
            if (y % 12 == 0 && x == 16)
                state = state * 1664525u + 1013904223u;
            const bool ink = (state >> (x / 7 % 24)) & 1 && y % 12 < 9 && x % 7 < 5;
            p.setValue(x, y, ink ? 0xd0d0d0u : 0x101010u);
        }
    return p;
}

// Rows of one colour each, repeating every 64 rows: the trials run on a
// narrower strip there.
Picture tiledGradient() {
    Picture p = makeDirect(256, 192, 1);
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.columns; ++x)
            p.setValue(x, y, 0x204080u + uint32_t(y % 64) * 0x030201u);
    return p;
}

TEST(WebpEncode, NoEffortMakesALargerFileThanTheOneBelowIt) {
    const std::string dir = freshDirectory("webp-monotone");
    const struct {
        const char *name;
        Picture picture;
    } cases[] = {
        {"tile", tiledRuns(256, 192, 64, 5)},
        {"small tile", tiledRuns(200, 150, 16, 9)},
        {"icons", iconGrid()},
        {"terminal", terminalOverTile()},
        {"gradient", tiledGradient()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t below = 0;
        for (int effort = 1; effort <= 9; ++effort) {
            SCOPED_TRACE(effort);
            PollingHost host;
            const std::string out = dir + "/out.webp";
            encode(out, "webp:effort=" + std::to_string(effort), c.picture, host);
            const size_t bytes = readFile(out).size();
            if (effort > 1) {
                EXPECT_LE(bytes, below) << "effort " << effort - 1 << " made " << below;
            }
            below = bytes;
            expectPixels(readWebp(out), c.picture);
        }
    }
}

// Pictures of every kind the efforts' tables tell apart, drawn from a seed
// and wider than the sample, so that what the trials measure is not the
// file: the sizes must still fall or stay with each effort.
namespace {

struct Seeded {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u, state >> 8; }
    int below(int n) { return int(next() % uint32_t(n)); }
};

uint32_t grey(int level) {
    return uint32_t(level) * 0x010101u;
}

// Windows with title bars and lines of text runs over a plain root.
Picture screen(Seeded &seed, bool greys) {
    Picture p = makeDirect(320, 176, 1);
    const uint32_t root = greys ? grey(90 + seed.below(40)) : seed.next();
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.columns; ++x)
            p.setValue(x, y, root);
    for (int window = 0; window < 3; ++window) {
        const int left = seed.below(160), top = seed.below(76);
        const uint32_t paper = greys ? grey(200 + seed.below(50)) : seed.next();
        const uint32_t ink = greys ? grey(seed.below(60)) : seed.next();
        for (int y = top; y < top + 100; ++y) {
            uint32_t text = seed.next();
            for (int x = left; x < left + 160; ++x) {
                const bool bar = y < top + 12;
                const bool letter = y % 10 < 7 && (text >> (x / 6 % 24)) & 1 && x % 6 < 4;
                p.setValue(x, y, bar ? ink : letter ? ink : paper);
            }
        }
    }
    return p;
}

Picture tiled(Seeded &seed, int kind) {
    const int size = 8 + seed.below(56);
    std::vector<uint32_t> tile(size_t(size) * size_t(size));
    const uint32_t from = seed.next(), step = seed.next() & 0x070707u;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint32_t &cell = tile[size_t(y) * size_t(size) + size_t(x)];
            if (kind == 0)
                cell = seed.next(); // noise
            else if (kind == 1)
                cell = from + uint32_t(y) * step; // gradient
            else
                cell = uint32_t(128 + 100 * std::sin(x * 0.2 + y * 0.1)) << 16 |
                       uint32_t(128 + 100 * std::cos(y * 0.15 - x * 0.05)) << 8 |
                       uint32_t(128 + 90 * std::sin((x + y) * 0.13)); // smooth, photo-like
        }
    Picture p = makeDirect(320, 192, 1);
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.columns; ++x)
            p.setValue(x, y, tile[size_t(y % size) * size_t(size) + size_t(x % size)]);
    return p;
}

Picture icons(Seeded &seed) {
    Picture p = makeDirect(320, 192, 1);
    const Picture icon = tiledRuns(24, 24, 24, seed.next());
    const int pitch = 32 + seed.below(16);
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.columns; ++x) {
            const bool onIcon = x % pitch < 24 && y % pitch < 24;
            p.setValue(x, y,
                       onIcon ? icon.value(x % pitch, y % pitch)
                              : 0x102040u + uint32_t(y / 2) * 0x10101u);
        }
    return p;
}

Picture terminal(Seeded &seed) {
    Picture p = tiled(seed, seed.below(3));
    const int left = seed.below(80), top = seed.below(32);
    for (int y = top; y < top + 160; ++y) {
        const uint32_t text = seed.next();
        for (int x = left; x < left + 240; ++x) {
            const bool ink = y % 12 < 9 && (text >> (x / 7 % 24)) & 1 && x % 7 < 5;
            p.setValue(x, y, ink ? 0xd0d0d0u : 0x101010u);
        }
    }
    return p;
}

// Sums of waves of random phases: every pixel differs from its neighbours
// by a little, as on the plasma dumps.
Picture plasma(Seeded &seed) {
    Picture p = makeDirect(320, 192, 1);
    const double a = seed.below(100) / 10.0, b = seed.below(100) / 10.0;
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.columns; ++x) {
            const double v = std::sin(x * 0.031 + a) + std::sin(y * 0.047 + b) +
                             std::sin((x + y) * 0.019 + a * b) + (seed.below(9) - 4) / 40.0;
            p.setValue(x, y,
                       uint32_t(127 + 40 * v) << 16 | uint32_t(127 - 40 * v) << 8 |
                           uint32_t(127 + 30 * std::cos(v * 2)));
        }
    return p;
}

// The 8-bit dumps: 200 colours of a table, the plasma's waves as indices.
Picture indexedPlasma(Seeded &seed) {
    Picture p = makeIndexed(320, 192, -8);
    const double a = seed.below(100) / 10.0;
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.columns; ++x) {
            const double v = std::sin(x * 0.04 + a) + std::sin(y * 0.03) + std::sin((x - y) * 0.02);
            p.setValue(x, y, uint32_t(3 + (v + 3) * 33 + seed.below(3)));
        }
    return p;
}

} // namespace

TEST(WebpEncode, NoEffortIsLargerThanTheOneBelowOnAnyKindOfPicture) {
    const std::string dir = freshDirectory("webp-kinds");
    const std::string out = dir + "/out.webp";
    for (uint32_t start : {1u, 2u}) {
        Seeded seed{start};
        const struct {
            const char *kind;
            Picture picture;
        } cases[] = {
            {"screen", screen(seed, false)},   {"grey screen", screen(seed, true)},
            {"tile of noise", tiled(seed, 0)}, {"tile of a gradient", tiled(seed, 1)},
            {"smooth tile", tiled(seed, 2)},   {"icons", icons(seed)},
            {"terminal", terminal(seed)},      {"noise", noise(288 + seed.below(64), 160)},
            {"plasma", plasma(seed)},          {"8-bit plasma", indexedPlasma(seed)},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.kind) + ", seed " + std::to_string(start));
            size_t below = 0;
            for (int effort = 1; effort <= 9; ++effort) {
                PollingHost host;
                encode(out, "webp:effort=" + std::to_string(effort), c.picture, host);
                const size_t bytes = readFile(out).size();
                if (effort > 1) {
                    EXPECT_LE(bytes, below) << "effort " << effort << " against " << effort - 1;
                }
                below = bytes;
            }
            expectPixels(readWebp(out), c.picture);
        }
    }
}
