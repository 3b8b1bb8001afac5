// Loading libraries of the suite and finding their entry points through the
// export table that their fltLoadPointers hands out.
#include <kuvet/loader.h>

#include "port/last_reason.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace {

using LoadPointersProc = void (*)(LIBRECORD *);

// Messages go to standard error: a host may be piping a picture out through
// standard output, which the message would corrupt.
void reportLoadFailure(const char *path, const char *reason) {
    std::fprintf(stderr, "(QEL) Shared Lib Error occurred while loading [%s]: %s\n", path, reason);
    // The libraries loaded this way are the suite's drivers and filters.
    kv::setReason(KUVET_REASON_NO_DRIVER, KUVET_STATUS_NO_DRIVER, 0,
                  "the library %s cannot be loaded: %s", path, reason);
}

// Every load records its path under this lock: imports running at once load
// the same driver at the same moment, and without it one thread would compare
// the buffer while another is still writing it.
std::mutex recordingPath;

// Tells the library where it was loaded from, through the 260-byte buffer it
// exports as "szDLLName".  The buffer is written only when its content
// differs, so loading the same library again from the same place never
// writes into memory a host may be reading.  A path that would not fit is
// refused.
bool recordLoadedPath(LIBRECORD *library, const char *path) {
    char *name = static_cast<char *>(UnxGetProcAddr(library, "szDLLName"));
    if (name == nullptr)
        return true;
    const size_t size = std::strlen(path) + 1;
    if (size > KUVET_PATH_BUFFER)
        return false;
    std::lock_guard<std::mutex> lock(recordingPath);
    if (std::memcmp(name, path, size) != 0)
        std::memcpy(name, path, size);
    return true;
}

} // namespace

extern "C" {

LIBRECORD *UnxLoadSharedLib(const char *path) {
    kv::ReasonScope scope;
    if (path == nullptr)
        return nullptr;
    auto *library = static_cast<LIBRECORD *>(std::calloc(1, sizeof(LIBRECORD)));
    if (library == nullptr) {
        kv::noteNoMemory(sizeof(LIBRECORD));
        return nullptr;
    }
    library->hLib = dlopen(path, RTLD_LAZY);
    if (library->hLib == nullptr) {
        const char *reason = dlerror();
        reportLoadFailure(path, reason != nullptr ? reason : "unknown error");
        std::free(library);
        return nullptr;
    }
    dlerror();
    if (auto load = reinterpret_cast<LoadPointersProc>(dlsym(library->hLib, "fltLoadPointers")))
        load(library);
    if (!recordLoadedPath(library, path)) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "path longer than %d bytes", KUVET_PATH_BUFFER - 1);
        reportLoadFailure(path, reason);
        UnxFreeSharedLib(library);
        return nullptr;
    }
    return library;
}

void *UnxGetProcAddr(const LIBRECORD *library, const char *name) {
    if (library == nullptr || name == nullptr || library->pExports == nullptr)
        return nullptr;
    for (int32_t i = 0; i < library->nExports; ++i) {
        const EXPORTENTRY &entry = library->pExports[i];
        if (entry.name != nullptr && std::strcmp(entry.name, name) == 0)
            return entry.address;
    }
    return nullptr;
}

void UnxFreeSharedLib(LIBRECORD *library) {
    if (library == nullptr)
        return;
    if (library->hLib != nullptr)
        dlclose(library->hLib);
    std::free(library);
}

} // extern "C"
