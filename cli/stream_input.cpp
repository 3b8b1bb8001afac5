/*
 * Tells inputs that must be read front to back from files that can seek, opens them, and spools
 * them where seeking is needed. isStreamInput makes the choice, openStreamInput yields a
 * descriptor the caller owns, and spoolInput copies such a descriptor into a file from
 * unnamedTemporary, rewound for reading. Failures to open or copy come back as -1 with a sentence
 * built while errno still holds the cause.
 */
#include "cli/stream_input.h"

#include "cli/file_checks.h"
#include "cli/signals.h"
#include "cli/write_all.h"
#include "driver/replacement.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

constexpr size_t kSpoolPiece = 1 << 20;

bool isStream(const struct stat &st) {
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISBLK(st.st_mode);
}

} // namespace

int namedDescriptor(const std::string &path) {
    return vordel::namedDescriptor(path.c_str()); // the rule the driver follows too
}

bool isStreamInput(const std::string &path, const PathStat &stat) {
    if (path == "-")
        return true;
    const int fd = namedDescriptor(path);
    struct stat st;
    // The open descriptor decides, not the path: /dev/stdin redirected from a regular file can
    // seek, so it is no stream. A failed fstat also gives false.
    if (fd >= 0)
        return fstat(fd, &st) == 0 && (isStream(st) || lseek(fd, 0, SEEK_CUR) < 0);
    return stat.found && isStream(stat.st);
}

bool isStreamInput(const std::string &path) {
    return isStreamInput(path, path == "-" ? PathStat() : PathStat(path));
}

std::string shownInput(const std::string &path) {
    return path == "-" ? "standard input" : path;
}

int openStreamInput(const std::string &path, std::string &error) {
    const int named = path == "-" ? 0 : namedDescriptor(path);
    int fd = -1;
    if (named >= 0) {
        // A duplicate, so the caller's close leaves the named descriptor open; numbering from 3
        // keeps it off the standard three. Both share one file offset.
        fd = fcntl(named, F_DUPFD_CLOEXEC, 3);
    } else {
        do
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR && !cancelRequested());
    }
    if (fd < 0)
        error = cannotRead(shownInput(path));
    return fd;
}

std::string temporaryFolder() {
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

int unnamedTemporary(std::string &error) {
    const std::string dir = temporaryFolder();
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without O_TMPFILE: a named one, unlinked at once.
        std::string pattern = dir + "/kuvet.XXXXXX";
        // mkostemp writes the chosen name into pattern, which unlink then needs; the open
        // descriptor keeps the file alive without a name.
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            unlink(pattern.c_str());
    }
    if (fd < 0)
        error = "cannot make a temporary file in " + dir + " (TMPDIR): " + errnoText();
    return fd;
}

int spoolInput(int in, const std::string &shown, std::string &error) {
    const int out = unnamedTemporary(error);
    if (out < 0)
        return -1;
    struct CloseOnUnwind { // a cancel throws through here
        int fd;
        bool keep = false;
        ~CloseOnUnwind() {
            if (!keep)
                close(fd);
        }
    } closer{out};
    std::vector<char> piece(kSpoolPiece);
    switch (copyAll(in, out, piece, OnStop::kThrow)) {
    case CopyFailure::kNone:
        // keep is set only once the rewind succeeds; every other way out, a throw from the vector
        // or copyAll included, closes the temporary file.
        closer.keep = lseek(out, 0, SEEK_SET) == 0;
        if (closer.keep)
            return out;
        error = cannotRead(shown);
        break;
    case CopyFailure::kRead:
        error = cannotRead(shown);
        break;
    case CopyFailure::kWrite:
        error =
            "cannot write a temporary file in " + temporaryFolder() + " (TMPDIR): " + errnoText();
        break;
    }
    return -1;
}

} // namespace kv::cli
