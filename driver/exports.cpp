// What a loader sees of the driver: the one dynamic symbol fltLoadPointers
// and the export table it hands out.
#include "driver/instance.h"
#include "driver/sentences.h"

#include <kuvet/driver.h>
#include <new>

namespace vordel {
namespace {

// Loaders write the path they loaded the driver from here (under their lock,
// and only when the content differs).
char szDLLName[KUVET_PATH_BUFFER];

void *C_OpenCGI(intptr_t) {
    return new (std::nothrow) Instance;
}

void **C_GetGDSFAddr(void *instance) {
    return instance ? static_cast<Instance *>(instance)->table : nullptr;
}

// Instances release everything in DrvCloseInstance, so the library may
// always be unloaded.
int16_t UnLoadGDSF(LIBRECORD *) {
    return 0;
}

// The errno and sentence of the output's first failed system call
// (kuvet/driver.h); the text is always terminated when size > 0.
int32_t C_GetSystemError(void *instance, char *text, int32_t size) {
    if (instance == nullptr)
        return 0;
    const OutputFile &out = static_cast<Instance *>(instance)->device.output();
    copySentence(text, size, out.systemErrno() != 0 ? out.systemWhat() : "");
    return out.systemErrno();
}

// The driver's own sentence for its first error (kuvet/driver.h).
int32_t C_GetErrorSentence(void *instance, char *text, int32_t size) {
    if (instance == nullptr)
        return 0;
    const Device &device = static_cast<Instance *>(instance)->device;
    copySentence(text, size, device.sentence());
    return device.sentenceCode();
}

const EXPORTENTRY kExports[] = {
    {"C_OpenCGI", 1, reinterpret_cast<void *>(&C_OpenCGI)},
    {"C_GetGDSFAddr", 2, reinterpret_cast<void *>(&C_GetGDSFAddr)},
    {"UnLoadGDSF", 3, reinterpret_cast<void *>(&UnLoadGDSF)},
    {"szDLLName", 4, szDLLName},
    {"C_GetSystemError", 5, reinterpret_cast<void *>(&C_GetSystemError)},
    {"C_GetErrorSentence", 6, reinterpret_cast<void *>(&C_GetErrorSentence)},
};

static_assert(std::is_same_v<decltype(&C_OpenCGI), PFN_C_OpenCGI>);
static_assert(std::is_same_v<decltype(&C_GetGDSFAddr), PFN_C_GetGDSFAddr>);
static_assert(std::is_same_v<decltype(&UnLoadGDSF), PFN_UnLoadGDSF>);
static_assert(std::is_same_v<decltype(&C_GetSystemError), PFN_C_GetSystemError>);
static_assert(std::is_same_v<decltype(&C_GetErrorSentence), PFN_C_GetErrorSentence>);

} // namespace

Instance::Instance() {
    fillDriverTable(table);
}

} // namespace vordel

extern "C" __attribute__((visibility("default"))) void fltLoadPointers(LIBRECORD *library) {
    if (library == nullptr)
        return;
    library->nExports = int16_t(sizeof vordel::kExports / sizeof vordel::kExports[0]);
    library->pExports = vordel::kExports;
}
