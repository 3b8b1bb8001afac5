// Opening and closing the output device of a loaded driver.
#include <kuvet/device.h>
#include <kuvet/status.h>

#include "device/driver_calls.h"
#include "port/last_reason.h"

namespace {

using namespace kv::device;

// Function numbers the device layer gives maperror for statuses it receives
// directly (not through the driver's error queue).
constexpr int32_t kOpenFunction = 0;
constexpr int32_t kCloseFunction = 2;

void announceProgressRange(const FILTERCONTEXT *ctx) {
    const HOSTSTATUS *host = ctx->pHostStatus;
    if (host == nullptr)
        return;
    CallGetSet_Status(host->pfnStatus, host->dwStatusParam, KUVET_REPORT_PROGRESS, -1,
                      ctx->nProgressFrom, ctx->nProgressTo, 0, 0);
}

int32_t openAndActivate(FILTERCONTEXT *ctx) {
    const DRIVERRECORD *driver = ctx->pDriver;
    const int16_t status = drvOpenDevice(driver, ctx->szOpenArg1, ctx->szOpenArg2,
                                         ctx->dwDeviceParam, ctx->pHostStatus);
    if (status != 0) { // never opened: nothing to close
        const int32_t code = maperror(status, kOpenFunction);
        explainDriverError(driver, code);
        return code;
    }
    int32_t code = cgierror(ctx, nullptr);
    if (code != 0)
        return code;
    drvActivateDevice(driver, ctx->szOpenArg1);
    code = cgierror(ctx, nullptr);
    if (code != 0)
        drvCloseDevice(driver); // the caller will not call CloseDevice
    return code;
}

} // namespace

extern "C" {

int32_t OpenDevice(FILTERCONTEXT *ctx) {
    kv::ReasonScope scope;
    announceProgressRange(ctx);
    const int32_t code = openAndActivate(ctx);
    if (code != 0)
        qelgen_error(ctx, code, 0, nullptr);
    return code;
}

// A cancel (61) found pending is not reported again, but is still the
// result unless closing fails.
int32_t CloseDevice(FILTERCONTEXT *ctx) {
    kv::ReasonScope scope;
    const DRIVERRECORD *driver = ctx->pDriver;
    drvDeactivateDevice(driver);
    int32_t code = cgierror(ctx, nullptr);
    if (code != 0 && code != KUVET_STATUS_CANCELLED)
        qelgen_error(ctx, code, 0, nullptr);
    const int16_t status = drvCloseDevice(driver);
    if (status != 0) {
        code = maperror(status, kCloseFunction);
        explainDriverError(driver, code);
        qelgen_error(ctx, code, 0, nullptr);
    }
    return code;
}

} // extern "C"
