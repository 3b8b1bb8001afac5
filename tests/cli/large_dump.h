// A TrueColor dump large enough that its conversion takes a while and polls
// progress many times: noise, which no PNG reduction or filter shortens.
#ifndef KUVET_TESTS_CLI_LARGE_DUMP_H
#define KUVET_TESTS_CLI_LARGE_DUMP_H

#include "xwd/xwd_fixture.h"

#include <string>

inline std::string noisyTrueColorDump(uint32_t width, uint32_t height) {
    std::vector<uint8_t> raster(size_t{width} * height * 4);
    uint32_t state = 12345;
    for (uint8_t &byte : raster) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    const std::vector<uint8_t> file =
        kv::test::XwdFile(kv::test::TrueColorHeader(width, height), raster);
    return std::string(file.begin(), file.end());
}

#endif
