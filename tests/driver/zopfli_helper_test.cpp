// png:effort=9 and its helper process, vordel-zopfli, found beside the
// driver only.  A copy of the driver in a folder of the test's, beside a
// helper that fails in one way or another (missing, refusing, killed, a
// wrong or endless answer), must still write the picture, with the bytes
// zlib makes for that effort; the real helper's file is no larger.
#include "driver/driver_harness.h"

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>

using namespace drivertest;

namespace {

// Text over a gradient of many colours (RGB, which streams): screen
// content, where the match search wins and zopfli is tried on every chunk.
Picture screen() {
    Picture p = makeDirect(700, 420, 1);
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.columns; ++x) {
            const bool ink = ((x / 6 * 7 + y / 13 * 31) % 11 + (x % 6) * (y % 13)) % 5 == 0;
            const uint32_t paper = uint32_t(30 + y % 64) << 16 | uint32_t(x & 255) << 8 | 0x40u;
            p.setValue(x, y, ink ? 0xE0E0E0u : paper);
        }
    return p;
}

// A folder holding a copy of the built driver and `helper` (a shell script's
// text, or empty for none) as vordel-zopfli.
std::string driverFolder(const std::string &name, const std::string &helper) {
    const std::string dir = freshDirectory("zopfli_helper_" + name);
    writeFile(dir + "/vordel.flt", readFile(KUVET_LIB_DIR "/vordel.flt"));
    if (!helper.empty()) {
        writeFile(dir + "/vordel-zopfli", "#!/bin/sh\n" + helper + "\n");
        chmod((dir + "/vordel-zopfli").c_str(), 0755);
    }
    return dir;
}

std::string writeWith(const DriverLibrary &library, const std::string &dir,
                      const Picture &picture) {
    const std::string path = dir + "/out.png";
    const RenderResult result = render(path, "png:effort=9,threads=4", picture, {}, 0, library);
    EXPECT_EQ(result.close, 0);
    EXPECT_TRUE(result.errors.empty());
    expectPixels(readPng(path), picture);
    return readFile(path);
}

TEST(ZopfliHelper, AFailingHelperLeavesZlibsBytes) {
    const Picture picture = screen();
    const struct {
        const char *name;
        const char *helper;
    } helpers[] = {
        {"missing", ""},
        {"refuses", "exit 1"},
        {"killed", "kill -9 $$"},
        {"answers_nothing", "cat >/dev/null"},
        // the magic, a size of 12, then 12 bytes that are no deflate data
        {"answers_garbage", "cat >/dev/null; printf '1RZK\\0\\0\\0\\0\\14"
                            "\\0\\0\\0\\0\\0\\0\\0not deflate!'"},
        {"answers_bad_magic", "cat >/dev/null; head -c 100000 /dev/zero"},
        // the magic and a size of 4 GB
        {"answers_too_long", "cat >/dev/null; printf '1RZK\\0\\0\\0\\0\\0\\0"
                             "\\0\\0\\1\\0\\0\\0'; head -c 1000000 /dev/zero"},
    };
    std::string first;
    for (const auto &h : helpers) {
        SCOPED_TRACE(h.name);
        const std::string dir = driverFolder(h.name, h.helper);
        const std::string bytes = writeWith(DriverLibrary::in(dir), dir, picture);
        if (first.empty())
            first = bytes;
        EXPECT_TRUE(bytes == first) << "other bytes than with no helper";
    }
    const std::string dir = freshDirectory("zopfli_helper_real");
    const std::string real = writeWith(DriverLibrary::get(), dir, picture);
    // Zopfli's answers are taken for every chunk, not only the last, whose
    // end differs: several percent smaller.
    EXPECT_LT(double(real.size()), 0.97 * double(first.size()))
        << real.size() << " " << first.size();
}

// A helper ended by Ctrl-C's signal (which a terminal sends to the host and
// its helpers alike) means the user is stopping: the other chunks take
// zlib's bytes at once instead of starting a helper each.
TEST(ZopfliHelper, AHelperInterruptedByTheUserEndsTheTriesForThePicture) {
    const std::string dir = freshDirectory("zopfli_helper_interrupted_count");
    const std::string count = dir + "/started";
    const std::string folder =
        driverFolder("interrupted", "echo x >> '" + count + "'; kill -INT $$");
    const Picture picture = screen();
    const RenderResult result = render(folder + "/out.png", "png:effort=9,threads=1", picture, {},
                                       0, DriverLibrary::in(folder));
    ASSERT_EQ(result.close, 0);
    expectPixels(readPng(folder + "/out.png"), picture);
    EXPECT_EQ(readFile(count), "x\n");
}

// Stopping the compression (the device closed without its picture ending,
// as after a failure) kills a helper that runs, instead of waiting for it.
TEST(ZopfliHelper, AHelperThatHangsIsKilledWhenThePictureIsAbandoned) {
    const std::string dir = driverFolder("hangs", "exec sleep 60");
    const DriverLibrary &library = DriverLibrary::in(dir);
    const auto start = std::chrono::steady_clock::now();
    {
        Instance d(library);
        ASSERT_EQ(d.open(dir + "/out.png", "png:effort=9,threads=2"), 0);
        SendOptions options;
        options.bands.assign(42, 10);
        options.stopAfterRows = 400; // several chunks handed to the helpers
        sendPicture(d, screen(), options);
        d.closeInstance();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(exists(dir + "/out.png"));
}

} // namespace
