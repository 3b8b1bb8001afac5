// Large XWD pictures for the benchmarks, laid out as the real producers of
// make-large.sh lay them out (Xvfb screen dumps, pnmtoxwd, ImageMagick), so
// the benchmarks can run where those tools are not installed.
#ifndef KUVET_BENCH_XWD_LARGE_XWD_H
#define KUVET_BENCH_XWD_LARGE_XWD_H

#include <cstdint>
#include <string>

namespace kv::bench {

enum class LargeKind {
    kTrueXvfb,   // depth 24 TrueColor, 32-bit pixels LSBFirst, 256 colour entries
    kPseudoXvfb, // depth 8 PseudoColor, 256 colour entries
    kTrueNetpbm, // depth 24 DirectColor, 32-bit pixels MSBFirst, identity ramp
    kTrueIm,     // depth 24 DirectColor, packed 24-bit pixels MSBFirst, no colour map
};

// Parses "true_xvfb", "pseudo_xvfb", "true_netpbm", "true_im"; false otherwise.
bool ParseLargeKind(const std::string &name, LargeKind *kind);
const char *LargeKindName(LargeKind kind);

// Writes the picture (a smooth pattern with some noise, the same bytes each
// time); false when the file cannot be written.
bool WriteLargeXwd(const std::string &path, LargeKind kind, uint32_t width, uint32_t height);

} // namespace kv::bench

#endif
