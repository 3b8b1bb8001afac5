// The directory this library was loaded from, where its output driver is
// looked for first.
//
// The loader remembers a library under the name it was opened with, so
// after a relative dlopen that name is relative and, once the process has
// changed directory, would point somewhere else (typically where the user
// works, where anybody may have left files).  The name is therefore made
// absolute with realpath and accepted only when the file there is the very
// object that is loaded.
#include "port/library_search.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace kv::port {

namespace {

// Asks the loader whether `path` is the object `self` without loading it:
// with RTLD_NOLOAD dlopen only finds objects already loaded, comparing the
// file's device and inode.
bool isLoadedObject(const char *path, const link_map *self) {
    if (!isReadableRegularFile(path)) // dlopen would block on a FIFO
        return false;
    void *handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    link_map *map = nullptr;
    const bool same = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map == self;
    dlclose(handle);
    return same;
}

// The absolute, verified path of the object holding this code, or null.
char *ownObjectPath() {
    Dl_info info{};
    link_map *self = nullptr;
    if (dladdr1(reinterpret_cast<void *>(&ownDirectory), &info, reinterpret_cast<void **>(&self),
                RTLD_DL_LINKMAP) == 0 ||
        self == nullptr || info.dli_fname == nullptr)
        return nullptr;
    // The main program (the library linked in statically) has no name of
    // its own in the loader; the kernel knows its file.
    const bool mainProgram = self->l_name == nullptr || self->l_name[0] == '\0';
    char *resolved = realpath(mainProgram ? "/proc/self/exe" : info.dli_fname, nullptr);
    if (resolved == nullptr)
        return nullptr;
    if (resolved[0] != '/' || (!mainProgram && !isLoadedObject(resolved, self))) {
        std::free(resolved);
        return nullptr;
    }
    return resolved;
}

} // namespace

bool ownDirectory(char *out, size_t size) {
    char *path = ownObjectPath();
    if (path == nullptr)
        return false;
    char *slash = std::strrchr(path, '/');
    const size_t length = static_cast<size_t>(slash - path); // "/lib.so" gives ""
    const bool fits = length < size;
    if (fits) {
        std::memcpy(out, path, length);
        out[length] = '\0';
    }
    std::free(path);
    return fits;
}

} // namespace kv::port
