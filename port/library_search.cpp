// The search for a library along the library path, and the directory this
// library was loaded from.  FindFilter keeps the classic order (the name as
// given, then LD_LIBRARY_PATH, PATH and "."), while findDriverFile, which
// decides what gets loaded as code, looks only beside this library and in
// absolute directories.
//
// The loader remembers a library under the name it was opened with, so
// after a relative dlopen that name is relative and, once the process has
// changed directory, would point somewhere else (typically where the user
// works, where anybody may have left files).  The own directory's name is
// therefore made absolute with realpath and accepted only when the file
// there is the very object that is loaded.
#include "port/library_search.h"

#include "port/last_reason.h"

#include <kuvet/loader.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::port {

bool isReadableRegularFile(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

namespace {

enum class Entries { All, AbsoluteOnly };

// Tries "directory/name"; on success the candidate replaces the buffer.
// A candidate longer than the buffer is passed over rather than cut, which
// would name a different file.  A candidate that could not be allocated
// marks outOfMemory, so a failed search can tell a missing file from
// exhausted memory.
bool tryCandidate(const char *directory, char *buffer, int16_t size, bool &outOfMemory) {
    const size_t dirLength = std::strlen(directory);
    const size_t nameLength = std::strlen(buffer);
    const size_t needed = dirLength + nameLength + 2;
    if (size <= 0 || needed > static_cast<size_t>(size))
        return false;
    char *candidate = static_cast<char *>(std::malloc(needed));
    if (candidate == nullptr) {
        kv::noteNoMemory(needed);
        outOfMemory = true;
        return false;
    }
    std::snprintf(candidate, needed, "%s/%s", directory, buffer);
    const bool found = isReadableRegularFile(candidate);
    if (found)
        std::memcpy(buffer, candidate, needed);
    std::free(candidate);
    return found;
}

bool findAlongSearchPath(char *buffer, int16_t size, Entries which, bool &outOfMemory) {
    char *path = TokenizePath();
    if (path == nullptr) {
        outOfMemory = true;
        return false;
    }
    const char *end = path + std::strlen(path);
    for (char *p = path; *p != '\0'; ++p)
        if (*p == ':')
            *p = '\0';
    bool found = false;
    for (const char *entry = path; !found && entry <= end; entry = NextPathToken(entry)) {
        if (*entry == '\0')
            continue; // "::" or a leading ':'
        if (which == Entries::AbsoluteOnly && *entry != '/')
            continue;
        found = tryCandidate(entry, buffer, size, outOfMemory);
    }
    FreePathMem(path);
    return found;
}

// "./" before a bare name found in the current directory, when it fits.
void prefixCurrentDirectory(char *buffer, int16_t size) {
    const size_t length = std::strlen(buffer);
    if (buffer[0] == '/' || size <= 0 || length + 3 > static_cast<size_t>(size))
        return;
    std::memmove(buffer + 2, buffer, length + 1);
    buffer[0] = '.';
    buffer[1] = '/';
}

} // namespace

int32_t findDriverFile(char *buffer, int16_t size) {
    char directory[4096];
    bool outOfMemory = false;
    errno = 0;
    const bool own = ownDirectory(directory, sizeof directory);
    outOfMemory = !own && errno == ENOMEM; // realpath's, or the loader's
    if (own && tryCandidate(directory, buffer, size, outOfMemory))
        return 1;
    if (findAlongSearchPath(buffer, size, Entries::AbsoluteOnly, outOfMemory))
        return 1;
    errno = outOfMemory ? ENOMEM : ENOENT;
    return 0;
}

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

using namespace kv::port;

extern "C" {

int32_t FindFilter(char *buffer, int16_t size) {
    kv::ReasonScope scope;
    if (buffer == nullptr)
        return 0;
    if (isReadableRegularFile(buffer)) {
        prefixCurrentDirectory(buffer, size);
        return 1;
    }
    bool outOfMemory = false;
    return static_cast<int32_t>(
        scope.handle(findAlongSearchPath(buffer, size, Entries::All, outOfMemory) ? 1 : 0));
}

char *TokenizePath(void) {
    const char *library = std::getenv("LD_LIBRARY_PATH");
    const char *path = std::getenv("PATH");
    if (library == nullptr)
        library = "/usr/lib";
    if (path == nullptr)
        path = "/bin";
    const size_t size = std::strlen(library) + std::strlen(path) + 4;
    char *text = static_cast<char *>(std::malloc(size));
    if (text != nullptr)
        std::snprintf(text, size, "%s:%s:.", library, path);
    else
        kv::noteNoMemory(size);
    return text;
}

char *NextPathToken(const char *text) {
    return const_cast<char *>(text) + std::strlen(text) + 1;
}

void FreePathMem(char *path) {
    std::free(path);
}

} // extern "C"
