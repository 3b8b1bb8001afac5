// What a loader sees of the driver: the one dynamic symbol fltLoadPointers
// and the export table it hands out.
#include "driver/instance.h"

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

const EXPORTENTRY kExports[] = {
    {"C_OpenCGI", 1, reinterpret_cast<void *>(&C_OpenCGI)},
    {"C_GetGDSFAddr", 2, reinterpret_cast<void *>(&C_GetGDSFAddr)},
    {"UnLoadGDSF", 3, reinterpret_cast<void *>(&UnLoadGDSF)},
    {"szDLLName", 4, szDLLName},
};

static_assert(std::is_same_v<decltype(&C_OpenCGI), PFN_C_OpenCGI>);
static_assert(std::is_same_v<decltype(&C_GetGDSFAddr), PFN_C_GetGDSFAddr>);
static_assert(std::is_same_v<decltype(&UnLoadGDSF), PFN_UnLoadGDSF>);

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
