// Errors of the output driver: fetched from its queue after the device and
// picture calls that can fail, and turned into the filter's own codes.
#include <kuvet/device.h>
#include <kuvet/status.h>

#include "device/driver_calls.h"
#include "port/last_reason.h"

#include <kuvet/loader.h>

#include <cstring>

namespace {

struct CodeRange {
    uint32_t first, last;
    int32_t mapped;
};

// Driver codes and what the filter reports for them; 302 also depends on
// the function that raised it (see maperror).
constexpr CodeRange kDriverCodes[] = {
    {0, 0, KUVET_STATUS_OK},
    {20, 20, KUVET_STATUS_DRIVER_NOT_READY},
    {21, 26, KUVET_STATUS_DRIVER_CALL_REFUSED},
    {76, 76, KUVET_STATUS_OK},
    {161, 166, KUVET_STATUS_DRIVER_SETTING_REFUSED},
    {168, 168, KUVET_STATUS_DRIVER_NO_ROOM},
    {DRV_ERR_NO_MEMORY, DRV_ERR_NO_MEMORY, KUVET_STATUS_NO_MEMORY},
    {DRV_ERR_WRITE, DRV_ERR_WRITE, KUVET_STATUS_WRITE_FAILED},
    {DRV_ERR_CREATE, DRV_ERR_CREATE, KUVET_STATUS_DEVICE_NOT_OPENED},
    {DRV_ERR_FORMAT, DRV_ERR_FORMAT, KUVET_STATUS_UNKNOWN_FORMAT},
    {DRV_ERR_GEOMETRY, 305, KUVET_STATUS_BAD_GEOMETRY},
    {901, 901, KUVET_STATUS_CANCELLED},
};

constexpr int32_t kDeniedFunction = 269;

} // namespace

namespace kv::device {

// The driver's errno and sentence for a failed system call, else its own
// sentence for a limit it met; a driver with neither entry adds nothing.
void explainDriverError(const DRIVERRECORD *driver, int32_t code) {
    if (code == KUVET_STATUS_OK || code == KUVET_STATUS_CANCELLED || kv::hasReason() ||
        driver == nullptr)
        return;
    char text[KUVET_REASON_TEXT - 96] = {};
    auto systemError = reinterpret_cast<PFN_C_GetSystemError>(
        UnxGetProcAddr(driver->pLibrary, "C_GetSystemError"));
    const int32_t error = systemError ? systemError(driver->pInstance, text, sizeof text) : 0;
    if (error != 0) {
        kv::setReason(kv::reasonCodeForStatus(code), code, error, "%s: %s", text,
                      std::strerror(error));
        return;
    }
    auto sentence = reinterpret_cast<PFN_C_GetErrorSentence>(
        UnxGetProcAddr(driver->pLibrary, "C_GetErrorSentence"));
    const int32_t driverCode = sentence ? sentence(driver->pInstance, text, sizeof text) : 0;
    if (driverCode != 0 && text[0] != '\0')
        kv::setReason(driverCode == DRV_ERR_LIMIT ? KUVET_REASON_OUTPUT_LIMIT
                                                  : kv::reasonCodeForStatus(code),
                      code, 0, "%s", text);
}

} // namespace kv::device

extern "C" {

// The code is compared unsigned, so negative codes fall to "any other".
int32_t maperror(int32_t code, int32_t function) {
    const auto value = static_cast<uint32_t>(code);
    if (value == DRV_ERR_CREATE && function == kDeniedFunction)
        return KUVET_STATUS_DEVICE_DENIED;
    for (const CodeRange &range : kDriverCodes)
        if (value >= range.first && value <= range.last)
            return range.mapped;
    return KUVET_STATUS_DRIVER_FAILED;
}

int32_t cgierror(FILTERCONTEXT *ctx, ERRREC *record) {
    kv::ReasonScope scope;
    ERRREC local{};
    if (record == nullptr)
        record = &local;
    int32_t flag = 0;
    kv::device::drvInquireError(ctx->pDriver, &flag, record);
    if (flag == 0)
        return KUVET_STATUS_OK;
    const int32_t code = maperror(record->code, record->function);
    kv::device::explainDriverError(ctx->pDriver, code);
    return code;
}

int32_t chk_esc(FILTERCONTEXT *ctx) {
    kv::ReasonScope scope;
    if (esc_chk(ctx) != 0)
        return KUVET_STATUS_CANCELLED;
    ERRREC record{};
    const int32_t code = cgierror(ctx, &record);
    if (code != 0)
        kv::device::drvClearErrors(ctx->pDriver);
    return code;
}

} // extern "C"
