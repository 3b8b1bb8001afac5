// ImportFile: fills the setup block's filter context from the host's
// arguments and runs the import driver.
#include "filter/setup_block.h"
#include "port/last_reason.h"

#include <kuvet/device.h>
#include <kuvet/filter.h>
#include <kuvet/memory.h>

#include <cstring>

namespace {

constexpr size_t kFieldChars = KUVET_TEXT_FIELD - 1;

const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

bool fits(const char *text) {
    return std::strlen(orEmpty(text)) <= kFieldChars;
}

void copyField(char (&field)[KUVET_TEXT_FIELD], const char *text) {
    std::memcpy(field, orEmpty(text), std::strlen(orEmpty(text)) + 1);
}

// Host texts only label the output, so a long one is cut to the field.
void copyHostText(char (&field)[KUVET_TEXT_FIELD], const char *text) {
    if (text == nullptr)
        return; // keeps the text of an earlier import
    const size_t length = strnlen(text, kFieldChars);
    std::memcpy(field, text, length);
    field[length] = '\0';
}

// A path or open text that does not fit its field is refused, never cut
// into a different name: 7 when the input cannot be named, 14 when the
// output device cannot.
int32_t checkTexts(const char *openArg2, const char *openArg1, const char *path) {
    const char *name = !fits(path)       ? "the input path"
                       : !fits(openArg1) ? "the output's name"
                       : !fits(openArg2) ? "the output format text"
                                         : nullptr;
    if (name == nullptr)
        return 0;
    const int32_t status =
        !fits(path) ? KUVET_STATUS_INPUT_NOT_OPENED : KUVET_STATUS_DEVICE_NOT_OPENED;
    return kv::failWith(KUVET_REASON_TEXT_TOO_LONG, status, 0,
                        "%s is longer than the filter's %zu characters", name, kFieldChars);
}

} // namespace

extern "C" {

void SetInterpretStructure(FILTERCONTEXT *context, INTERPRETSTRUCT *interpret) {
    context->pDriver = nullptr;
    context->nPercent = 0;
    context->dwInterpretFlags = 0;
    context->pHostStatus = interpret->lpHostStatus;
    context->dwDeviceParam = interpret->dwDeviceParam;
    context->pInterpret = interpret;
    copyHostText(context->szHostText1, interpret->lpszHostText1);
    copyHostText(context->szHostText2, interpret->lpszHostText2);
    copyHostText(context->szHostText3, interpret->lpszHostText3);
}

// A null interpret structure, a setup handle that does not lock and a block
// that is not a setup block return -7 and change nothing.
int32_t ImportFile(intptr_t, const char *openArg2, const char *openArg1, const char *path,
                   INTERPRETSTRUCT *interpret) {
    kv::ReasonScope scope;
    SETUPBLOCK *block = interpret != nullptr ? kv::xwd::lockSetupBlock(interpret->hSetup) : nullptr;
    if (block == nullptr)
        return kv::failWith(KUVET_REASON_BAD_ARGUMENT, KUVET_STATUS_BAD_SETUP, 0, "%s",
                            interpret == nullptr
                                ? "no interpret structure was given"
                                : "the interpret structure names no setup block of xCreateSetup");
    FILTERCONTEXT *context = &block->context;
    SetInterpretStructure(context, interpret);
    context->nProgressFrom = 0;
    context->nProgressTo = 100;
    int32_t status = checkTexts(openArg2, openArg1, path);
    if (status != 0) {
        qelgen_error(context, status, 0, nullptr);
    } else {
        copyField(context->szOpenArg2, openArg2);
        copyField(context->szOpenArg1, openArg1);
        copyField(context->szFileName, path);
        context->dwImportFlags = 0;
        status = kuvet(context);
    }
    GlobalUnlock(interpret->hSetup);
    return scope.status(status);
}

} // extern "C"
