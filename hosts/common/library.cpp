#include "hosts/common/library.h"

#include "hosts/common/export_table.h"

#include <dlfcn.h>
#include <limits.h>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace kv::host {
namespace {

constexpr const char *kLibraryName = "libkuvet.so";

bool isRegularFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The real folder of the module this code is linked into: dladdr names
// the file it was loaded from, realpath makes that absolute and resolves
// links, so a module linked into a plugin folder finds the library beside
// the real file.  A relative answer is not used.
std::string moduleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&moduleFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr || resolved[0] != '/')
        return {};
    std::string path(resolved);
    return path.substr(0, path.rfind('/'));
}

template <typename Pointer> bool take(Pointer &field, const LIBRECORD &record, const char *name) {
    return bindAddress(field, exportedAddress(record, name));
}

template <typename Pointer> bool bindSymbol(Pointer &field, void *handle, const char *name) {
    return bindAddress(field, dlsym(handle, name));
}

struct Loaded {
    FilterEntries entries;
    std::string error;
    bool ok = false;
};

bool bindEntries(void *handle, const std::string &path, Loaded &loaded) {
    decltype(&fltLoadPointers) loadPointers = nullptr;
    if (!bindSymbol(loadPointers, handle, "fltLoadPointers")) {
        loaded.error = path + " is not a kuvet filter (no fltLoadPointers)";
        return false;
    }
    LIBRECORD record{};
    record.hLib = handle;
    loadPointers(&record);
    FilterEntries &e = loaded.entries;
    char *dllName = nullptr;
    if (!take(e.importFile, record, "ImportFile") || !take(e.createSetup, record, "CreateSetup") ||
        !take(e.destroySetup, record, "DestroySetup") ||
        !take(e.escapeSetup, record, "EscapeSetup") || !take(dllName, record, "szDLLName")) {
        loaded.error = path + ": its export table lacks an entry this loader needs";
        return false;
    }
    if (!bindSymbol(e.getFileInfoEx, handle, "GetFileInfoEx") ||
        !bindSymbol(e.getLastReason, handle, "GetLastReason")) {
        loaded.error = path + " is too old: it lacks GetFileInfoEx or GetLastReason";
        return false;
    }
    // A loader records the path it loaded; this runs once per process,
    // before any import.
    if (path.size() < KUVET_PATH_BUFFER && strcmp(dllName, path.c_str()) != 0)
        memcpy(dllName, path.c_str(), path.size() + 1);
    return true;
}

// Beside the module (the build tree), then the library folder where the
// install put it relative to the module's own folder (an install moved to
// another prefix, cmake --install --prefix), then the configured one.
void load(Loaded &loaded) {
    std::string candidates[3];
    std::string here = moduleFolder();
    if (!here.empty()) {
        candidates[0] = here + "/" + kLibraryName;
        candidates[1] = here + "/" + kLibraryFromModule + "/" + kLibraryName;
    }
    candidates[2] = std::string(KUVET_HOST_LIBRARY_DIR) + "/" + kLibraryName;
    for (const std::string &path : candidates) {
        if (path.empty() || path[0] != '/' || !isRegularFile(path))
            continue;
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char *why = dlerror();
            loaded.error = "cannot load " + path + ": " + (why ? why : "unknown error");
            return;
        }
        // The library stays loaded for the life of the process: pictures
        // may be decoded until its very end.
        loaded.ok = bindEntries(handle, path, loaded);
        return;
    }
    loaded.error = std::string("cannot find ") + kLibraryName + " beside " +
                   (here.empty() ? std::string("this module") : here) + ", in " +
                   (here.empty() ? std::string("") : here + "/") + kLibraryFromModule + " nor in " +
                   KUVET_HOST_LIBRARY_DIR;
}

} // namespace

const FilterEntries *filterLibrary(std::string &error) {
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [] { load(loaded); });
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.entries;
}

} // namespace kv::host
