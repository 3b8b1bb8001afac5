/* LD_PRELOAD shim that stops a process at one chosen call, so a test can
 * change the files it works on at exactly that moment (a race made
 * deterministic) and then let it go on with SIGCONT.
 *
 *   KUVET_PAUSE_CALL=open|read|write|fsync|mkdir|unlink  the call to stop
 *                              at (open is open/openat; read, write and
 *                              fsync by the file the descriptor names;
 *                              mkdir is mkdirat, unlink unlinkat)
 *   KUVET_PAUSE_NAME=N         only for a file whose last path part is N
 *   KUVET_PAUSE_AFTER=1        stop once the call has been made, not before
 *   KUVET_PAUSE_SKIP=K         let the first K such calls pass
 *   KUVET_PAUSE_HOLD=1         once continued, wait further until a signal
 *                              handler runs in the thread (kuvet wakes its
 *                              threads so once a stop signal was taken)
 *
 * Only calls of the main thread count.  It stops the process once with SIGSTOP (which no mask
 * blocks); the test sees it with waitpid(WUNTRACED).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static int done;
static long skipped;

static const char *lastPart(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

/* Whether this call on `path` is the one to stop at, `when` 0 before, 1 after. */
static int matches(const char *call, const char *path, int when) {
    /* Only the main thread: the one every stop wakes. */
    if (done || path == NULL || syscall(SYS_gettid) != getpid())
        return 0;
    const char *wanted = getenv("KUVET_PAUSE_CALL");
    const char *name = getenv("KUVET_PAUSE_NAME");
    const char *after = getenv("KUVET_PAUSE_AFTER");
    if (wanted == NULL || strcmp(wanted, call) != 0)
        return 0;
    if ((after != NULL && after[0] == '1') != when)
        return 0;
    if (name != NULL && strcmp(lastPart(path), name) != 0)
        return 0;
    const char *skip = getenv("KUVET_PAUSE_SKIP");
    if (skip != NULL && skipped++ < atol(skip))
        return 0;
    done = 1;
    return 1;
}

static void pauseIf(const char *call, const char *path, int when) {
    if (!matches(call, path, when))
        return;
    raise(SIGSTOP);
    const char *hold = getenv("KUVET_PAUSE_HOLD");
    if (hold != NULL && hold[0] == '1') {
        struct timespec wait = {60, 0};
        nanosleep(&wait, NULL); /* ends early, with EINTR, at the wake */
    }
}

static const char *pathOfDescriptor(int fd, char *buffer, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buffer, size - 1);
    if (n < 0)
        return NULL;
    buffer[n] = '\0';
    return buffer;
}

#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))

static int openVia(const char *symbol, int dir, const char *path, int flags, mode_t mode,
                   int relative) {
    pauseIf("open", path, 0);
    int fd;
    if (relative)
        fd = NEXT(symbol, int (*)(int, const char *, int, ...))(dir, path, flags, mode);
    else
        fd = NEXT(symbol, int (*)(const char *, int, ...))(path, flags, mode);
    pauseIf("open", path, 1);
    return fd;
}

static mode_t modeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openVia("open", AT_FDCWD, path, flags, mode, 0);
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openVia("open64", AT_FDCWD, path, flags, mode, 0);
}

int openat(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openVia("openat", dir, path, flags, mode, 1);
}

int openat64(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openVia("openat64", dir, path, flags, mode, 1);
}

static int waitingFor(const char *call) {
    const char *wanted = getenv("KUVET_PAUSE_CALL");
    return !done && wanted != NULL && strcmp(wanted, call) == 0;
}

ssize_t read(int fd, void *buffer, size_t count) {
    char path[4096];
    if (waitingFor("read"))
        pauseIf("read", pathOfDescriptor(fd, path, sizeof path), 0);
    const ssize_t n = NEXT("read", ssize_t(*)(int, void *, size_t))(fd, buffer, count);
    if (waitingFor("read"))
        pauseIf("read", pathOfDescriptor(fd, path, sizeof path), 1);
    return n;
}

ssize_t write(int fd, const void *buffer, size_t count) {
    char path[4096];
    if (waitingFor("write"))
        pauseIf("write", pathOfDescriptor(fd, path, sizeof path), 0);
    const ssize_t n = NEXT("write", ssize_t(*)(int, const void *, size_t))(fd, buffer, count);
    if (waitingFor("write"))
        pauseIf("write", pathOfDescriptor(fd, path, sizeof path), 1);
    return n;
}

int mkdirat(int dir, const char *path, mode_t mode) {
    pauseIf("mkdir", path, 0);
    const int r = NEXT("mkdirat", int (*)(int, const char *, mode_t))(dir, path, mode);
    pauseIf("mkdir", path, 1);
    return r;
}

int unlinkat(int dir, const char *path, int flags) {
    pauseIf("unlink", path, 0);
    const int r = NEXT("unlinkat", int (*)(int, const char *, int))(dir, path, flags);
    pauseIf("unlink", path, 1);
    return r;
}

int fsync(int fd) {
    char path[4096];
    if (waitingFor("fsync"))
        pauseIf("fsync", pathOfDescriptor(fd, path, sizeof path), 0);
    return NEXT("fsync", int (*)(int))(fd);
}
