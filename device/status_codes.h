// Filter status codes produced by the device layer.  Codes whose driver
// errors come from other drivers of the suite are named after the driver
// codes they stand for.
#pragma once

#include <cstdint>

namespace kuvet::status {

constexpr int32_t kOk = 0;
constexpr int32_t kFromDriver302In269 = 9; // 302 raised by driver function 269
constexpr int32_t kFromDriver21To26 = 12;
constexpr int32_t kFromDriver161To166 = 13;
constexpr int32_t kOutputNotCreated = 14; // driver 302
constexpr int32_t kUnknownFormat = 15;    // driver 303
constexpr int32_t kBadGeometry = 19;      // driver 304, 305
constexpr int32_t kWriteFailed = 23;      // driver 301
constexpr int32_t kFromDriver168 = 25;
constexpr int32_t kDriverFailure = 26; // any other driver code
constexpr int32_t kNoMemory = 27;      // driver 300; also: no output driver could be loaded
constexpr int32_t kCancelled = 61;     // the host stopped the import; driver 901
constexpr int32_t kFromDriver20 = 65;

} // namespace kuvet::status
