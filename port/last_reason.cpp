#include "port/last_reason.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kv {

namespace {

struct ThreadReason {
    KUVETREASON reason;
    int depth; // entry points of the library on this thread's stack
};

// Zero-initialised, so no constructor runs when a thread first touches it.
thread_local ThreadReason t_reason;

// Sentences for the codes reported without a more precise reason.
const char *statusSentence(int32_t status, int32_t *reason) {
    switch (status) {
    case KUVET_STATUS_FAILED:
        return *reason = KUVET_REASON_DATA_SHORT, "the picture could not be decoded";
    case KUVET_STATUS_BAD_SETUP:
        return *reason = KUVET_REASON_BAD_ARGUMENT,
               "the setup block is not one made by xCreateSetup";
    case KUVET_STATUS_HEADER_UNREADABLE:
        return *reason = KUVET_REASON_HEADER_SHORT, "the 100-byte XWD header could not be read";
    case KUVET_STATUS_HEADER_REFUSED:
        return *reason = KUVET_REASON_HEADER_REFUSED, "the XWD header was refused";
    case KUVET_STATUS_INPUT_NOT_OPENED:
        return *reason = KUVET_REASON_INPUT_NOT_OPENED, "the input could not be opened";
    case KUVET_STATUS_DEVICE_DENIED:
        return *reason = KUVET_REASON_DRIVER_FAILED, "the output device is not available";
    case KUVET_STATUS_DRIVER_CALL_REFUSED:
        return *reason = KUVET_REASON_DRIVER_FAILED, "the output driver refused a drawing call";
    case KUVET_STATUS_DRIVER_SETTING_REFUSED:
        return *reason = KUVET_REASON_DRIVER_FAILED, "the output driver refused a picture setting";
    case KUVET_STATUS_DEVICE_NOT_OPENED:
        return *reason = KUVET_REASON_OUTPUT_NOT_CREATED, "the output could not be created";
    case KUVET_STATUS_UNKNOWN_FORMAT:
        return *reason = KUVET_REASON_UNKNOWN_FORMAT,
               "the output format or one of its options is unknown";
    case KUVET_STATUS_BAD_GEOMETRY:
        return *reason = KUVET_REASON_DRIVER_FAILED,
               "the output driver refused the raster's geometry";
    case KUVET_STATUS_WRITE_FAILED:
        return *reason = KUVET_REASON_WRITE_FAILED, "writing the output failed";
    case KUVET_STATUS_DRIVER_NO_ROOM:
        return *reason = KUVET_REASON_DRIVER_FAILED, "the output driver ran out of room";
    case KUVET_STATUS_DRIVER_FAILED:
        return *reason = KUVET_REASON_DRIVER_FAILED, "the output driver failed";
    case KUVET_STATUS_NO_MEMORY: // a failed load sets its own reason before
        return *reason = KUVET_REASON_NO_MEMORY, "out of memory";
    case KUVET_STATUS_CANCELLED:
        return *reason = KUVET_REASON_CANCELLED, "cancelled";
    case KUVET_STATUS_DRIVER_NOT_READY:
        return *reason = KUVET_REASON_DRIVER_FAILED, "the output driver is not ready";
    case KUVET_STATUS_INFO_ITEM:
    case KUVET_STATUS_INFO_VALUE:
        return *reason = KUVET_REASON_INFO_VALUE,
               "a value does not fit the file information record";
    case KUVET_STATUS_INFO_SIZE:
        return *reason = KUVET_REASON_BAD_ARGUMENT,
               "the file information record's size is outside 1 to 64";
    default:
        return *reason = KUVET_REASON_DRIVER_FAILED, nullptr;
    }
}

} // namespace

ReasonScope::ReasonScope() {
    if (t_reason.depth++ == 0)
        clearReason();
}

ReasonScope::~ReasonScope() {
    --t_reason.depth;
}

int32_t ReasonScope::status(int32_t result) {
    if (result == KUVET_STATUS_OK && t_reason.depth == 1)
        clearReason();
    return result;
}

uintptr_t ReasonScope::handle(uintptr_t result) {
    if (result != 0 && t_reason.depth == 1)
        clearReason();
    return result;
}

void setReason(int32_t reason, int32_t status, int32_t error, const char *format, ...) {
    KUVETREASON &r = t_reason.reason;
    if (r.nReason != KUVET_REASON_NONE)
        return;
    r.nReason = reason;
    r.nStatus = status;
    r.nErrno = error;
    va_list args;
    va_start(args, format);
    std::vsnprintf(r.szText, sizeof r.szText, format, args);
    va_end(args);
}

void setReasonForStatus(int32_t status) {
    if (status == KUVET_STATUS_OK || hasReason())
        return;
    int32_t reason = KUVET_REASON_NONE;
    if (const char *sentence = statusSentence(status, &reason))
        setReason(reason, status, 0, "%s", sentence);
    else
        setReason(reason, status, 0, "the filter failed with status %d", static_cast<int>(status));
}

void clearReason() {
    t_reason.reason = KUVETREASON{};
}

bool hasReason() {
    return t_reason.reason.nReason != KUVET_REASON_NONE;
}

int32_t currentReason() {
    return t_reason.reason.nReason;
}

} // namespace kv

extern "C" int32_t GetLastReason(KUVETREASON *reason) {
    const KUVETREASON &r = kv::t_reason.reason;
    if (reason != nullptr)
        *reason = r;
    return r.nReason;
}
