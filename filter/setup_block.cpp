// Creating, checking and destroying setup blocks.
#include "filter/setup_block.h"

#include <kuvet/filter.h>
#include <kuvet/memory.h>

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
