/*
 * Lets an output file be written under a temporary name and put in place by a rename.
 * followOutputLinks() finds the real file behind a path, createBeside() opens a new file in that
 * file's folder, and replaceWith() closes it and renames it over the target. Resolving links first
 * matters because rename() would replace a link itself, not the file it points to.
 * namedDescriptor() picks out paths that name an already open descriptor. Failures of the other
 * three are told through errno.
 */
#include "driver/replacement.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

namespace vordel {

namespace {

constexpr int kMaxLinks = 40; // as the kernel's limit on links in one lookup
constexpr int kCreateTries = 64;

// The folder part of path ("." or "/" at least) into folder.
void folderOf(const char *path, char *folder, size_t size) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr)
        snprintf(folder, size, ".");
    else if (slash == path)
        snprintf(folder, size, "/");
    else
        snprintf(folder, size, "%.*s", int(slash - path), path);
}

// fs.protected_symlinks: in a sticky, world-writable folder a link is
// followed only for its owner or when the folder's owner owns it too.
bool protectedLink(const char *link, const struct stat &st) {
    char folder[PATH_MAX];
    folderOf(link, folder, sizeof folder);
    struct stat dir;
    if (stat(folder, &dir) != 0)
        return false;
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    // In a folder of mode 1777 owned by root, a link made by user 1000 is refused to user 1001,
    // but followed for user 1000; a link owned by root is followed for both.
    return shared && st.st_uid != geteuid() && st.st_uid != dir.st_uid;
}

// N of PREFIX + N with N plain decimal digits (at most 9), or -1.
int numberAfter(const char *path, const char *prefix) {
    const size_t length = strlen(prefix);
    if (strncmp(path, prefix, length) != 0)
        return -1;
    const char *digits = path + length;
    const size_t count = strlen(digits);
    // Nine digits reach at most 999,999,999, so n cannot overflow an int.
    if (count == 0 || count > 9)
        return -1;
    int n = 0;
    for (const char *p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

} // namespace

int namedDescriptor(const char *path) {
    int fd = -1;
    if (strcmp(path, "/dev/stdin") == 0)
        fd = 0;
    else if (strcmp(path, "/dev/stdout") == 0)
        fd = 1;
    else if (strcmp(path, "/dev/stderr") == 0)
        fd = 2;
    else if ((fd = numberAfter(path, "/dev/fd/")) < 0)
        fd = numberAfter(path, "/proc/self/fd/");
    // F_GETFD fails on a descriptor that is not open, so a well-formed number alone is not enough.
    return fd >= 0 && fcntl(fd, F_GETFD) != -1 ? fd : -1;
}

bool followOutputLinks(const char *path, char *target, size_t size) {
    char at[PATH_MAX];
    // snprintf returns the length it needed, so a result of at least the buffer's size means the
    // path was cut.
    if (snprintf(at, sizeof at, "%s", path) >= int(sizeof at)) {
        errno = ENAMETOOLONG;
        return false;
    }
    // Up to 40 links are followed; the extra round looks at what the fortieth points to.
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st;
        // A failed lstat also ends the search, so a link to a file that does not exist yet yields
        // the name to create.
        if (lstat(at, &st) != 0 || !S_ISLNK(st.st_mode)) {
            if (snprintf(target, size, "%s", at) >= int(size)) {
                errno = ENAMETOOLONG;
                return false;
            }
            return true; // the file, or the name a new one takes
        }
        if (protectedLink(at, st)) {
            errno = EACCES;
            return false;
        }
        char text[PATH_MAX];
        const ssize_t n = readlink(at, text, sizeof text);
        if (n < 0)
            return false;
        // readlink cuts silently and adds no terminator; a full buffer may be a cut text and
        // leaves no room for the '\0'.
        if (size_t(n) >= sizeof text) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (n == 0) {
            errno = ENOENT;
            return false;
        }
        text[n] = '\0';
        char next[PATH_MAX];
        int length;
        // A relative link counts from its own folder: /a/b/link holding ../c becomes /a/b/../c.
        // Without a slash in the current path that folder is the working directory, and the text
        // serves as it is.
        if (text[0] == '/' || strchr(at, '/') == nullptr) {
            length = snprintf(next, sizeof next, "%s", text);
        } else {
            char folder[PATH_MAX];
            folderOf(at, folder, sizeof folder);
            length = snprintf(next, sizeof next, "%s/%s", folder, text);
        }
        if (length < 0 || size_t(length) >= sizeof next) {
            errno = ENAMETOOLONG;
            return false;
        }
        memcpy(at, next, size_t(length) + 1);
    }
    errno = ELOOP;
    return false;
}

int createBeside(const char *target, const struct stat *existing, char *temporary, size_t size) {
    const char *slash = strrchr(target, '/');
    const char *base = slash != nullptr ? slash + 1 : target;
    // The length includes the slash, 3 for /a/out.png. Staying in the target's folder matters
    // because rename() cannot cross file systems.
    const int folderLength = int(base - target);
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        uint32_t noise = 0;
        // Without random bytes at once, the process, attempt and buffer address vary the name.
        // Uniqueness rests on O_EXCL below, which refuses a name already taken.
        if (getrandom(&noise, sizeof noise, GRND_NONBLOCK) != sizeof noise)
            noise = uint32_t(getpid()) * 2654435761u + uint32_t(attempt) * 40503u +
                    uint32_t(reinterpret_cast<uintptr_t>(temporary));
        // The name stays well below the 255-byte limit of a file name.
        const int n = snprintf(temporary, size, "%.*s.%.200s.%08x.tmp", folderLength, target, base,
                               unsigned(noise));
        if (n < 0 || size_t(n) >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // 0666: the kernel takes the umask off, as for any new file.
        const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            // The umask has already cut the mode given to open(), so the existing file's
            // permissions are set explicitly; a failure to do so is ignored.
            if (existing != nullptr)
                (void)fchmod(fd, existing->st_mode & 07777);
            return fd;
        }
        // Only a name collision is worth another try; other errors would meet the next name too.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool replaceWith(int fd, const char *temporary, const char *target, bool sync, bool *synced) {
    // Syncing is done only on request and when a target exists to be replaced. It comes before the
    // rename, so the name does not move to contents that have not reached the disk.
    struct stat st;
    *synced = sync && lstat(target, &st) == 0;
    bool ok = !*synced || fsync(fd) == 0;
    int error = ok ? 0 : errno;
    // close() is where some file systems report a write that failed.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // Skipped after a failed sync or close, which leaves the old target untouched. The descriptor
    // is closed on every path, but the temporary file stays when the replacement fails.
    if (ok && rename(temporary, target) != 0) {
        ok = false;
        error = errno;
    }
    // Restores the first error, which a later call could have overwritten.
    errno = error;
    return ok;
}

} // namespace vordel
