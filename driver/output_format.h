// What the device-open text2 asks for: the file format and its options.
#ifndef VORDEL_OUTPUT_FORMAT_H
#define VORDEL_OUTPUT_FORMAT_H

#include <stdint.h>

namespace vordel {

// Memory hands the picture to the host's callbacks instead of a file.
enum class FormatKind { Png, Ppm, Pam, Trace, Memory };

// The zlib level PNG output uses unless text2 names one (see bench/driver).
inline constexpr int kDefaultPngLevel = 2;

struct OutputFormat {
    FormatKind kind = FormatKind::Png;
    int pngLevel = kDefaultPngLevel;
};

// Parses "png", "png:level=N", "ppm", "pam", "trace" or "memory"; an empty or null
// text means png.  Returns 0, or DRV_ERR_FORMAT for a name or option the
// driver does not know.
int16_t parseOutputFormat(const char *text, OutputFormat &format);

} // namespace vordel

#endif
