/*
 * Reopens what a scan recorded and passes file contents on in pieces. Both functions open first
 * and then compare fstat of the open descriptor with the PackItem, so the check and the later use
 * concern the same object even if the name changes hands in between. A folder's descriptor goes to
 * the caller, while a file's stays here and is closed by Closer.
 */
#include "cli/pack_input.h"

#include "cli/file_checks.h"
#include "cli/signals.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::cli {

namespace {

constexpr size_t kPiece = 1 << 20;

std::string replaced(const std::string &path) {
    return path + " was replaced while it was packed (it is no longer the file found there)";
}

std::string changed(const std::string &path) {
    return path + " changed while it was read";
}

bool sameFile(const struct stat &st, const PackItem &item) {
    return st.st_dev == item.device && st.st_ino == item.inode;
}

// Nanoseconds count too, so a rewrite of equal length within the same second can still be noticed.
bool unchanged(const struct stat &st, const PackItem &item) {
    return static_cast<uint64_t>(st.st_size) == item.size &&
           st.st_mtim.tv_sec == item.modified.tv_sec && st.st_mtim.tv_nsec == item.modified.tv_nsec;
}

// A link, or a name that no longer holds what it did.
std::string whyNotOpened(const std::string &path) {
    // Reads errno as the failed openat left it, so nothing may run between the two. ELOOP comes
    // from O_NOFOLLOW meeting a link, ENOTDIR from O_DIRECTORY meeting something else, ENOENT from
    // a name that is gone.
    return errno == ELOOP || errno == ENOTDIR || errno == ENOENT ? replaced(path)
                                                                 : cannotRead(path);
}

// Closes the descriptor on every way out of copyScannedFile, including an exception from put() or
// throwIfCancelled. Copying is deleted because two owners would close the same number twice.
class Closer {
  public:
    explicit Closer(int fd) : fd_(fd) {}
    ~Closer() {
        if (fd_ >= 0)
            close(fd_);
    }
    Closer(const Closer &) = delete;
    Closer &operator=(const Closer &) = delete;

  private:
    int fd_;
};

} // namespace

int openScannedFolder(int parent, const PackItem &item, const std::string &path,
                      std::string *error) {
    const int fd =
        openat(parent, item.fileName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = whyNotOpened(path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !sameFile(st, item)) {
        close(fd);
        *error = replaced(path);
        return -1;
    }
    // The caller now owns the descriptor and has to close it.
    return fd;
}

bool copyScannedFile(int parent, const PackItem &item, const std::string &path,
                     std::vector<char> &buffer,
                     const std::function<bool(const char *, size_t)> &put, std::string *error) {
    // O_NONBLOCK: a FIFO swapped in must not hang the open.
    const int fd =
        openat(parent, item.fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = whyNotOpened(path);
        return false;
    }
    const Closer closer(fd);
    struct stat st;
    // The regular file test turns away a FIFO, which the non-blocking open lets through.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !sameFile(st, item)) {
        *error = replaced(path);
        return false;
    }
    if (!unchanged(st, item)) {
        *error = changed(path);
        return false;
    }
    buffer.resize(kPiece);
    // Counts up to the scanned size, so bytes appended later are never passed on. An empty file
    // skips the loop and put(), yet still gets the last check.
    uint64_t done = 0;
    while (done < item.size) {
        const uint64_t left = item.size - done;
        const size_t want = left < kPiece ? static_cast<size_t>(left) : kPiece;
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0 && errno == EINTR) {
            // A signal may have been the user's stop, which ends the copy here; after any other,
            // the same piece is read again.
            throwIfCancelled();
            continue;
        }
        if (n < 0) {
            *error = cannotRead(path);
            return false;
        }
        if (n == 0) { // it shrank
            *error = changed(path);
            return false;
        }
        if (!put(buffer.data(), static_cast<size_t>(n)))
            return false;
        done += static_cast<uint64_t>(n);
    }
    // Written to while it was read: the bytes taken may mix two versions.
    if (fstat(fd, &st) != 0 || !unchanged(st, item)) {
        *error = changed(path);
        return false;
    }
    return true;
}

} // namespace kv::cli
