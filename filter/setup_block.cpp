// The setup block: creating, checking and destroying it, its settings and
// options, and the escape entry points that change them.
#include "filter/setup_block.h"

#include <kuvet/filter.h>
#include <kuvet/memory.h>

#include <cstdio>
#include <cstring>

namespace kv::xwd {

SETUPBLOCK *lockSetupBlock(uintptr_t handle) {
    void *data = GlobalLock(handle);
    if (data == nullptr)
        return nullptr;
    if (GlobalSize(handle) < sizeof(SETUPBLOCK) ||
        static_cast<SETUPBLOCK *>(data)->context.dwSignature != KUVET_SETUP_SIGNATURE) {
        GlobalUnlock(handle);
        return nullptr;
    }
    return static_cast<SETUPBLOCK *>(data);
}

} // namespace kv::xwd

extern "C" {

uintptr_t xCreateSetup(intptr_t, intptr_t, intptr_t, intptr_t) {
    if ((xQELGetFilterVersion() >> 16) != KUVET_INTERFACE_LEVEL)
        return 0;
    const uintptr_t handle = GlobalAlloc(GHND, sizeof(FILTERCONTEXT) + GetOptionsSize());
    if (handle == 0)
        return 0; // the memory layer has said why
    auto *context = static_cast<FILTERCONTEXT *>(GlobalLock(handle));
    context->dwSignature = KUVET_SETUP_SIGNATURE;
    context->szSettingsText2[0] = '\0';
    xUseDefaultSettings(context);
    GlobalUnlock(handle);
    return handle;
}

int32_t xEditSetup(intptr_t, intptr_t, intptr_t) {
    return 0;
}

// The signature is not checked: any block that locks is freed.
int32_t xDestroySetup(uintptr_t setup) {
    if (GlobalLock(setup) == nullptr)
        return KUVET_STATUS_BAD_SETUP;
    GlobalUnlock(setup);
    GlobalFree(setup);
    return 0;
}

} // extern "C"

namespace {

static_assert(sizeof(FILTEROPTIONS) == KUVET_OPTIONS_SIZE);

// Options 82 and 83 read a 32-bit value through data; a null address sets
// nothing rather than crash.
void storeWord(uint32_t &field, intptr_t data) {
    if (data != 0)
        std::memcpy(&field, reinterpret_cast<const void *>(data), sizeof field);
}

// Applies one option code to an options area; other codes go to EscapeSetup.
int32_t applyOption(FILTEROPTIONS &options, uintptr_t setup, int32_t code, int32_t length,
                    intptr_t data, intptr_t a, intptr_t b) {
    switch (code) {
    case KUVET_OPTION_HOST_IO:
        if (length == KUVET_OPTION_LENGTH)
            options.pfnHostIO = reinterpret_cast<QELIOPROC>(data);
        return 0;
    case KUVET_OPTION_HOST_IO_PARAM:
        if (length == KUVET_OPTION_LENGTH)
            storeWord(options.dwHostIOParam, data);
        return 0;
    case KUVET_OPTION_EXTENDED_FORMATS:
        if (length == KUVET_OPTION_LENGTH)
            storeWord(options.dwExtendedFormats, data);
        return 0;
    default:
        return EscapeSetup(setup, code, length, data, a, b);
    }
}

intptr_t addressOf(FILTEROPTIONS &options) {
    return reinterpret_cast<intptr_t>(&options);
}

} // namespace

extern "C" {

int32_t SetOptions(FILTERCONTEXT *) {
    return 1;
}

uint32_t GetOptionsSize(void) {
    return KUVET_OPTIONS_SIZE;
}

int32_t xUseDefaultSettings(FILTERCONTEXT *context) {
    context->szSettingsText1[0] = '\0';
    std::snprintf(context->szSettingsName, sizeof context->szSettingsName, "%s.0", szQE_Filter);
    LoadString(hInst, KUVET_FILE_STRING, context->szSettingsSource, KUVET_TEXT_FIELD);
    context->dwImportFlags = 0;
    context->dwSettingsFlags = 0;
    return SetOptions(context);
}

// A block that is not a setup block of this filter (or does not lock) has its
// options fetched from and stored back through EscapeSetup, which here keeps
// none, so its options never change.
int32_t xEscapeSetup(uintptr_t setup, int32_t code, int32_t length, intptr_t data, intptr_t a,
                     intptr_t b) {
    if (setup == 0)
        return 0;
    if (SETUPBLOCK *block = kv::xwd::lockSetupBlock(setup)) {
        const int32_t result = applyOption(block->options, setup, code, length, data, a, b);
        GlobalUnlock(setup);
        return result;
    }
    FILTEROPTIONS area = {};
    EscapeSetup(setup, KUVET_ESCAPE_FETCH_OPTIONS, KUVET_OPTIONS_SIZE, 0, addressOf(area), 0);
    const int32_t result = applyOption(area, setup, code, length, data, a, b);
    EscapeSetup(setup, KUVET_ESCAPE_STORE_OPTIONS, KUVET_OPTIONS_SIZE, addressOf(area), 0, 0);
    return result;
}

int32_t EscapeSetup(uintptr_t, int32_t, int32_t, intptr_t, intptr_t, intptr_t) {
    return 0;
}

} // extern "C"
