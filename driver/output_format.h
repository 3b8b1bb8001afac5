// What the device-open text2 asks for: the file format and its options.
#ifndef VORDEL_OUTPUT_FORMAT_H
#define VORDEL_OUTPUT_FORMAT_H

#include <stdint.h>

namespace vordel {

// Memory hands the picture to the host's callbacks instead of a file.
enum class FormatKind { Png, Ppm, Pam, Trace, Memory };

// The png options, "png:level=N,reduce=0,threads=N" in any order.
struct PngOptions {
    int level = -1;     // 0-9 for every picture; -1 chooses by content
    bool reduce = true; // the lossless reductions of png_layout.h
    int threads = 0;    // at most this many compressing threads; 0: one per core
};

struct OutputFormat {
    FormatKind kind = FormatKind::Png;
    PngOptions png;
};

// Parses "png" with its options, "ppm", "pam", "trace" or "memory"; an empty
// or null text means png.  Returns 0, or DRV_ERR_FORMAT for a name or option
// the driver does not know.
int16_t parseOutputFormat(const char *text, OutputFormat &format);

} // namespace vordel

#endif
