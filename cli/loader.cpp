// Finds libkuvet.so by absolute paths only (beside the program, ../lib
// beside it, the folder it was installed to), never through argv[0], the
// current directory or the loader's search, and takes its entry points
// from the export table.
#include "cli/loader.h"

#include "cli/messages.h"

#include <kuvet/memory.h>

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

constexpr const char *kLibraryName = "libkuvet.so";

#ifndef KUVET_INSTALLED_LIBDIR
#define KUVET_INSTALLED_LIBDIR "/usr/local/lib"
#endif

std::string programDirectory() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

bool isRegularFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

FilterLibrary::~FilterLibrary() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

bool FilterLibrary::load(std::string &error) {
    // A bare name would go through the loader's search, where an empty or
    // relative LD_LIBRARY_PATH entry means the current directory.
    std::vector<std::string> candidates;
    const std::string here = programDirectory();
    if (!here.empty()) {
        candidates.push_back(here + "/" + kLibraryName);
        candidates.push_back(here + "/../lib/" + kLibraryName);
    }
    candidates.push_back(std::string(KUVET_INSTALLED_LIBDIR "/") + kLibraryName);
    for (const std::string &candidate : candidates)
        if (isRegularFile(candidate))
            return open(candidate, error);
    error = std::string("cannot find ") + kLibraryName + " beside the program, in ../lib " +
            "beside it or in " + KUVET_INSTALLED_LIBDIR;
    return false;
}

bool FilterLibrary::open(const std::string &path, std::string &error) {
    forgetMemoryFailure();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const bool noMemory = memoryFailed(); // before dlerror changes errno
        const char *why = dlerror();
        if (noMemory) {
            error = "cannot load " + path + ": " + kMemoryRanOut;
            return false;
        }
        error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    char resolved[PATH_MAX];
    path_ = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    return bindEntries(error);
}

void *FilterLibrary::rawSymbol(const char *name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

bool FilterLibrary::bindEntries(std::string &error) {
    auto *loadPointers = symbol<void(LIBRECORD *)>("fltLoadPointers");
    if (loadPointers == nullptr) {
        error = path_ + " has no fltLoadPointers: not a kuvet filter";
        return false;
    }
    record_.hLib = handle_;
    loadPointers(&record_);
    const auto take = [this](auto &entry, const char *name) {
        return host::bindAddress(entry, host::exportedAddress(record_, name));
    };
    const bool tableComplete = take(importFile, "ImportFile") && take(createSetup, "CreateSetup") &&
                               take(destroySetup, "DestroySetup") && take(editSetup, "EditSetup") &&
                               take(escapeSetup, "EscapeSetup") &&
                               take(filterVersion, "QELGetFilterVersion") &&
                               take(getFileInfo, "GetFileInfo") && take(dllName, "szDLLName");
    if (!tableComplete) {
        error = path_ + ": its export table lacks an entry kuvet needs";
        return false;
    }
    bind(getLastReason, "GetLastReason");
    bind(getFileInfoEx, "GetFileInfoEx");
    globalAlloc = symbol<uintptr_t(uint32_t, uint32_t)>("GlobalAlloc");
    globalLock = symbol<void *(uintptr_t)>("GlobalLock");
    globalFree = symbol<uintptr_t(uintptr_t)>("GlobalFree");
    if (globalAlloc == nullptr || globalLock == nullptr || globalFree == nullptr) {
        error = path_ + " lacks the memory functions";
        return false;
    }
    useLibraryReasons(symbol<int32_t(KUVETREASON *)>("GetLastReason"));
    // A loader records the path it loaded, once and only when it differs, so
    // concurrent imports later never race on it.
    if (path_.size() < KUVET_PATH_BUFFER && std::strcmp(dllName, path_.c_str()) != 0)
        std::memcpy(dllName, path_.c_str(), path_.size() + 1);
    return true;
}

} // namespace kv::cli
