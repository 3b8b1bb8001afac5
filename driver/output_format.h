// The output formats: their names, file extensions, options and one-line
// descriptions, in one list.  The driver parses the device-open text2 with
// it; the host kuvet compiles the same file to map an output's extension,
// check --format before anything runs and write its help and man page.
#ifndef KUVET_DRIVER_OUTPUT_FORMAT_H
#define KUVET_DRIVER_OUTPUT_FORMAT_H

#include <kuvet/driver.h>
#include <stddef.h>
#include <stdint.h>

namespace vordel {

// Memory hands the picture to the host's callbacks instead of a file.
enum class FormatKind { Png, Ppm, Pam, Webp, Trace, Memory };

inline constexpr int kDefaultWebpEffort = 5;

struct OutputFormat {
    FormatKind kind = FormatKind::Png;
    int pngLevel = -1;                   // 0-9 for every chunk; -1: the effort's settings
    int pngReduce = 1;                   // the lossless reductions of png_layout.h, or 0
    int pngThreads = 0;                  // at most this many compressing threads; 0: one per core
    int pngEffort = 5;                   // 1 (fastest) to 9 (smallest), png_effort.h
    int webpEffort = kDefaultWebpEffort; // 1-9: time traded for size (webp_effort.h)
};

// An option "NAME=N" after the format's colon (several joined by commas):
// a whole number from lowest to highest, stored in the member `value`.
struct FormatOption {
    const char *name;
    int lowest, highest;
    int OutputFormat::*value;
    const char *description; // one line, default included
};

struct FormatEntry {
    FormatKind kind;
    const char *name;      // text2 starts with it
    const char *extension; // what an output's name ends with, after the dot;
                           // null for a format that writes no file
    const char *description;
    const FormatOption *options;
    size_t optionCount;
};

inline constexpr FormatOption kPngOptions[] = {
    {"effort", 1, 9, &OutputFormat::pngEffort,
     "1 fastest to 9 smallest (default 5; 6-9 take longer and more memory)"},
    {"level", 0, 9, &OutputFormat::pngLevel,
     "expert override: zlib's level N on every chunk in place of the effort's settings"},
    {"reduce", 0, 1, &OutputFormat::pngReduce, "0 turns the lossless reductions off (default 1)"},
    {"threads", 1, 1024, &OutputFormat::pngThreads,
     "compressing threads (default: cores, shared by the pictures converted at once)"},
};

inline constexpr FormatOption kWebpOptions[] = {
    {"effort", 1, 9, &OutputFormat::webpEffort,
     "1 fastest to 9 smallest, settings chosen per picture (default 5)"},
};

inline constexpr FormatEntry kOutputFormats[] = {
    {FormatKind::Png, "png", "png", "PNG, reduced losslessly by content", kPngOptions,
     sizeof kPngOptions / sizeof kPngOptions[0]},
    {FormatKind::Ppm, "ppm", "ppm", "binary PPM (P6), 8 bits per channel", nullptr, 0},
    {FormatKind::Pam, "pam", "pam", "PAM (P7, tuple type RGB), 8 bits per channel", nullptr, 0},
    {FormatKind::Webp, "webp", "webp", "WebP, lossless only (exact pixels, no alpha)", kWebpOptions,
     sizeof kWebpOptions / sizeof kWebpOptions[0]},
    {FormatKind::Trace, "trace", "trace", "a line per driver call, for tests (driver/TRACE.md)",
     nullptr, 0},
    {FormatKind::Memory, KUVET_MEMORY_OUTPUT, nullptr,
     "the picture handed to the host's callbacks (include/kuvet/driver.h)", nullptr, 0},
};

inline constexpr size_t kOutputFormatCount = sizeof kOutputFormats / sizeof kOutputFormats[0];

// Why a text was refused, with the entry and option it got as far as.
enum class FormatFault {
    None,
    UnknownFormat, // the name before any ':' is in no entry
    NoOptions,     // a ':' after a format that takes none
    UnknownOption, // NAME of "NAME=N" is not one of the format's
    BadValue       // N is not a whole number from lowest to highest
};

struct FormatParse {
    FormatFault fault = FormatFault::None;
    const FormatEntry *entry = nullptr;   // set unless UnknownFormat
    const FormatOption *option = nullptr; // set for BadValue
    const char *at = nullptr;             // the refused name or "NAME=N" in text
    size_t length = 0;                    // of at's text
};

// Parses "png", "png:level=N,reduce=0,threads=N" (options in any order), "ppm", "pam", "trace" or
// "memory"; an empty or null text means png.  On a fault, format is left at the defaults.
FormatParse parseOutputFormatText(const char *text, OutputFormat &format);

// The same as a driver status: 0, or DRV_ERR_FORMAT for any fault.
int16_t parseOutputFormat(const char *text, OutputFormat &format);

// The text that parses back to `format`: its name and the options that
// differ from the defaults ("png:level=9,threads=1").  The length written,
// or 0 when it does not fit in `size` bytes.
size_t formatText(const OutputFormat &format, char *text, size_t size);

// The entry whose extension a name ends with (".png", case-blind), or null.
const FormatEntry *formatForExtension(const char *name, size_t length);

} // namespace vordel

#endif
