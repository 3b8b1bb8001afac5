// The search for a file along the library path.  FindFilter keeps the
// classic order (the name as given, then LD_LIBRARY_PATH, PATH and "."),
// while findDriverFile, which decides what gets loaded as code, looks only
// beside this library and in absolute directories.
#include <kuvet/loader.h>

#include "port/last_reason.h"
#include "port/library_search.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
