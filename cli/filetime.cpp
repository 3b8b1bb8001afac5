/*
 * Turns a FILETIME into UTC text by shifting it to the Unix epoch and dropping the fraction of a
 * second.
 */
#include "cli/filetime.h"

#include <ctime>

namespace kv::cli {

std::string filetimeUtc(uint64_t filetime) {
    constexpr int64_t kUnixEpoch = 116444736000000000; // 1970-01-01 as a FILETIME
    constexpr int64_t kPerSecond = 10000000;
    // 116444736010000000 is 10000000 past the epoch, so it gives 1 second.
    const int64_t seconds = (static_cast<int64_t>(filetime & INT64_MAX) - kUnixEpoch) / kPerSecond;
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    char out[32];
    if (gmtime_r(&t, &tm) == nullptr ||
        std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        return "";
    return out;
}

} // namespace kv::cli
