// Errors of the output driver: fetched from its queue after the device and
// picture calls that can fail, and turned into the filter's own codes.
#include <kuvet/device.h>

#include "device/driver_calls.h"
#include "device/status_codes.h"

namespace {

using namespace kuvet::status;

struct CodeRange {
    uint32_t first, last;
    int32_t mapped;
};

// Driver codes and what the filter reports for them; 302 also depends on
// the function that raised it (see maperror).
constexpr CodeRange kDriverCodes[] = {
    {0, 0, kOk},
    {20, 20, kFromDriver20},
    {21, 26, kFromDriver21To26},
    {76, 76, kOk},
    {161, 166, kFromDriver161To166},
    {168, 168, kFromDriver168},
    {DRV_ERR_NO_MEMORY, DRV_ERR_NO_MEMORY, kNoMemory},
    {DRV_ERR_WRITE, DRV_ERR_WRITE, kWriteFailed},
    {DRV_ERR_CREATE, DRV_ERR_CREATE, kOutputNotCreated},
    {DRV_ERR_FORMAT, DRV_ERR_FORMAT, kUnknownFormat},
    {DRV_ERR_GEOMETRY, 305, kBadGeometry},
    {901, 901, kCancelled},
};

constexpr int32_t kDeniedFunction = 269;

} // namespace

extern "C" {

// The code is compared unsigned, so negative codes fall to "any other".
int32_t maperror(int32_t code, int32_t function) {
    const auto value = static_cast<uint32_t>(code);
    if (value == DRV_ERR_CREATE && function == kDeniedFunction)
        return kFromDriver302In269;
    for (const CodeRange &range : kDriverCodes)
        if (value >= range.first && value <= range.last)
            return range.mapped;
    return kDriverFailure;
}

int32_t cgierror(FILTERCONTEXT *ctx, ERRREC *record) {
    ERRREC local{};
    if (record == nullptr)
        record = &local;
    int32_t flag = 0;
    kuvet::device::drvInquireError(ctx->pDriver, &flag, record);
    if (flag == 0)
        return kOk;
    return maperror(record->code, record->function);
}

int32_t chk_esc(FILTERCONTEXT *ctx) {
    if (esc_chk(ctx) != 0)
        return kCancelled;
    ERRREC record{};
    const int32_t code = cgierror(ctx, &record);
    if (code != 0)
        kuvet::device::drvClearErrors(ctx->pDriver);
    return code;
}

} // extern "C"
