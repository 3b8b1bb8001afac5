// TrueColor dumps large enough that their conversion takes a while and
// polls progress many times: noise, which no PNG reduction or filter
// shortens.
#ifndef KUVET_TESTS_CLI_LARGE_DUMP_H
#define KUVET_TESTS_CLI_LARGE_DUMP_H

#include "xwd/xwd_fixture.h"

#include <string>

inline std::string dumpOf(uint32_t width, uint32_t height, const std::vector<uint8_t> &raster) {
    const std::vector<uint8_t> file =
        kv::test::XwdFile(kv::test::TrueColorHeader(width, height), raster);
    return std::string(file.begin(), file.end());
}

inline std::string noisyTrueColorDump(uint32_t width, uint32_t height) {
    std::vector<uint8_t> raster(size_t{width} * height * 4);
    uint32_t state = 12345;
    for (uint8_t &byte : raster) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return dumpOf(width, height, raster);
}

// Noise of 256 colours: PNG holds the picture to its last row (it becomes
// an 8-bit palette) and compresses all of it after that.
inline std::string noisyPaletteDump(uint32_t width, uint32_t height) {
    std::vector<uint8_t> raster(size_t{width} * height * 4);
    uint32_t state = 12345;
    for (size_t at = 0; at < raster.size(); at += 4) {
        state = state * 1664525u + 1013904223u;
        const auto colour = static_cast<uint8_t>(state >> 24);
        raster[at] = colour;
        raster[at + 1] = static_cast<uint8_t>(colour * 7);
        raster[at + 2] = static_cast<uint8_t>(colour * 13);
    }
    return dumpOf(width, height, raster);
}

#endif
