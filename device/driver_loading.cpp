// Loading the output driver into a driver record and ending it again.
//
// A driver is accepted only when it hands out an instance and a table with
// every slot the filter calls, so no later call goes through a null
// address.  The driver record owns the library record from the start: any
// failure after the load releases the library again.
#include <kuvet/device.h>
#include <kuvet/loader.h>

#include "device/driver_calls.h"
#include "port/last_reason.h"
#include "port/library_search.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr char kDriverFile[] = "vordel.flt";

// The search and the load are one step for concurrent imports: the first
// imports of a batch start together, and each then finds, loads and records
// the driver in turn instead of all at once.  The search runs again at every
// import (a host may change the search path between them); it costs a few
// system calls.
std::mutex loadingDriver;

LIBRECORD *loadDefaultDriver() {
    std::lock_guard<std::mutex> lock(loadingDriver);
    char path[KUVET_PATH_BUFFER] = {};
    std::memcpy(path, kDriverFile, sizeof kDriverFile);
    errno = 0;
    if (kv::port::findDriverFile(path, KUVET_PATH_BUFFER) == 0) {
        // The search allocates its candidate paths: a failed allocation is
        // no missing driver, though both end the search with status 27.
        const bool outOfMemory = errno == ENOMEM;
        std::fprintf(stderr, "error: unable to find filter: %s\n", path);
        if (outOfMemory)
            kv::setReason(KUVET_REASON_NO_MEMORY, KUVET_STATUS_NO_MEMORY, ENOMEM,
                          "out of memory while looking for the output driver %s", kDriverFile);
        else
            kv::setReason(KUVET_REASON_NO_DRIVER, KUVET_STATUS_NO_DRIVER, 0,
                          "the output driver %s is neither beside the filter nor in "
                          "LD_LIBRARY_PATH or PATH",
                          kDriverFile);
        return nullptr;
    }
    return UnxLoadSharedLib(path); // which reports its own failure
}

// The driver decides whether its library may go: an UnLoadGDSF answering
// non-zero keeps it loaded, and its record with it, since the driver may
// still hold the record's address.
void releaseLibrary(LIBRECORD *library) {
    auto unload = reinterpret_cast<PFN_UnLoadGDSF>(UnxGetProcAddr(library, "UnLoadGDSF"));
    if (unload == nullptr || unload(library) == 0)
        UnxFreeSharedLib(library);
}

bool hasEverySlot(void *const *table) {
    if (table == nullptr)
        return false;
    for (int number : kv::device::kRequiredSlots)
        if (table[number] == nullptr)
            return false;
    return true;
}

// Opens an instance and tells it where its library record lives, through
// the cell whose address is the instance's first field.  An instance
// without that cell is returned all the same, so it can be closed again.
void *openInstance(LIBRECORD *library, bool *usable) {
    *usable = false;
    auto open = reinterpret_cast<PFN_C_OpenCGI>(UnxGetProcAddr(library, "C_OpenCGI"));
    void *instance = open != nullptr ? open(0) : nullptr;
    if (instance == nullptr)
        return nullptr;
    void **cell = *static_cast<void ***>(instance);
    if (cell != nullptr) {
        *cell = library;
        *usable = true;
    }
    return instance;
}

void abandonInstance(void *instance, void *const *table) {
    if (instance == nullptr || table == nullptr || table[DRV_CLOSE_INSTANCE] == nullptr)
        return;
    reinterpret_cast<PFN_DrvStatus>(table[DRV_CLOSE_INSTANCE])(instance);
}

} // namespace

extern "C" {

DRIVERRECORD *OpenGDSF(LIBRECORD *library) {
    kv::ReasonScope scope;
    if (library == nullptr && (library = loadDefaultDriver()) == nullptr)
        return nullptr;
    auto *driver = static_cast<DRIVERRECORD *>(std::calloc(1, sizeof(DRIVERRECORD)));
    if (driver == nullptr) {
        kv::setReason(KUVET_REASON_NO_MEMORY, KUVET_STATUS_NO_MEMORY, 0,
                      "out of memory: %zu bytes for the driver record", sizeof(DRIVERRECORD));
        releaseLibrary(library);
        return nullptr;
    }
    driver->pLibrary = library;
    bool usable = false;
    driver->pInstance = openInstance(library, &usable);
    if (driver->pInstance != nullptr) {
        auto table = reinterpret_cast<PFN_C_GetGDSFAddr>(UnxGetProcAddr(library, "C_GetGDSFAddr"));
        driver->pTable = table != nullptr ? table(driver->pInstance) : nullptr;
    }
    if (!usable || !hasEverySlot(driver->pTable)) {
        kv::setReason(KUVET_REASON_NO_DRIVER, KUVET_STATUS_NO_DRIVER, 0,
                      driver->pInstance == nullptr
                          ? "the output driver gave no instance (C_OpenCGI)"
                          : "the output driver lacks a slot the filter calls");
        abandonInstance(driver->pInstance, driver->pTable);
        releaseLibrary(library);
        std::free(driver);
        return nullptr;
    }
    scope.handle(reinterpret_cast<uintptr_t>(driver));
    return driver;
}

int32_t CloseGDSF(DRIVERRECORD *driver) {
    if (driver == nullptr)
        return 0;
    const int32_t result = kv::device::drvCloseInstance(driver);
    releaseLibrary(driver->pLibrary);
    std::free(driver);
    return result;
}

} // extern "C"
