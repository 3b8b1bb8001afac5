// The shared XWD corpus: its manifest, its reference pictures, and the
// comparison of a decoded picture with a reference within a tolerance.
#ifndef KUVET_TESTS_XWD_CORPUS_H
#define KUVET_TESTS_XWD_CORPUS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

struct CorpusCase {
    std::string name;      // file name without .xwd
    std::string file;      // absolute path of the XWD file
    std::string reference; // absolute path of ref/NAME.ref.ppm, or empty
    std::string alternate; // absolute path of ref/NAME.alt.ppm, or empty
    int tolerance = 0;     // per channel
    std::string expect;    // decode, decode-or-reject, reject-or-survive
};

struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // R, G, B per pixel, rows top first
};

// The corpus folder, or empty when this checkout has none.
std::string CorpusDir();

// Every case of manifest.tsv, in its order.
std::vector<CorpusCase> LoadCorpus();

// A binary P6 PPM with maxval 255; false when the file is not one.
bool ReadPpm(const std::string &path, RgbImage *image);

// Empty when `image` equals `reference` within `tolerance` per channel, else
// a sentence saying where and how they differ.
std::string CompareImages(const RgbImage &image, const RgbImage &reference, int tolerance);

std::vector<uint8_t> ReadFileBytes(const std::string &path);

} // namespace kv::test

#endif
