// Finds libkuvet.so beside the program, never through argv[0] or the
// current directory, and takes its entry points from the export table.
#include "cli/loader.h"

#include <kuvet/memory.h>

#include <climits>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::cli {

namespace {

constexpr const char *kLibraryName = "libkuvet.so";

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

template <typename Pointer> bool take(Pointer &field, const EXPORTENTRY *entry) {
    if (entry == nullptr)
        return false;
    void *address = entry->address;
    std::memcpy(&field, &address, sizeof field);
    return field != nullptr;
}

} // namespace

FilterLibrary::~FilterLibrary() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

bool FilterLibrary::load() {
    const std::string here = programDirectory();
    if (!here.empty()) {
        for (const std::string &candidate :
             {here + "/" + kLibraryName, here + "/../lib/" + kLibraryName}) {
            if (isRegularFile(candidate))
                return open(candidate);
        }
    }
    return open(kLibraryName); // the usual library path
}

bool FilterLibrary::open(const std::string &path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        error_ = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    char resolved[PATH_MAX];
    path_ = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    return bindEntries();
}

const EXPORTENTRY *FilterLibrary::find(const char *name) const {
    for (int i = 0; i < record_.nExports; ++i)
        if (std::strcmp(record_.pExports[i].name, name) == 0)
            return &record_.pExports[i];
    return nullptr;
}

void *FilterLibrary::rawSymbol(const char *name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

bool FilterLibrary::bindEntries() {
    auto *loadPointers = symbol<void(LIBRECORD *)>("fltLoadPointers");
    if (loadPointers == nullptr) {
        error_ = path_ + " has no fltLoadPointers: not a kuvet filter";
        return false;
    }
    record_.hLib = handle_;
    loadPointers(&record_);
    const bool tableComplete =
        take(importFile, find("ImportFile")) && take(createSetup, find("CreateSetup")) &&
        take(destroySetup, find("DestroySetup")) && take(editSetup, find("EditSetup")) &&
        take(escapeSetup, find("EscapeSetup")) &&
        take(filterVersion, find("QELGetFilterVersion")) &&
        take(getFileInfo, find("GetFileInfo")) && take(dllName, find("szDLLName"));
    if (!tableComplete) {
        error_ = path_ + ": its export table lacks an entry kuvet needs";
        return false;
    }
    globalAlloc = symbol<uintptr_t(uint32_t, uint32_t)>("GlobalAlloc");
    globalLock = symbol<void *(uintptr_t)>("GlobalLock");
    globalFree = symbol<uintptr_t(uintptr_t)>("GlobalFree");
    if (globalAlloc == nullptr || globalLock == nullptr || globalFree == nullptr) {
        error_ = path_ + " lacks the memory functions";
        return false;
    }
    // A loader records the path it loaded, once and only when it differs, so
    // concurrent imports later never race on it.
    if (path_.size() < KUVET_PATH_BUFFER && std::strcmp(dllName, path_.c_str()) != 0)
        std::memcpy(dllName, path_.c_str(), path_.size() + 1);
    return true;
}

} // namespace kv::cli
