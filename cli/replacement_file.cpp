#include "cli/replacement_file.h"

#include "cli/file_checks.h"
#include "cli/signals.h"
#include "cli/stream_input.h"
#include "cli/write_all.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kv::cli {

mode_t creationMask() {
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

namespace {

constexpr int kMaxLinks = 40; // as the kernel's limit on links in one lookup

std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// fs.protected_symlinks: in a sticky, world-writable folder a link is
// followed only for its owner or when the folder's owner owns it too.
bool protectedLink(const std::string &link, const struct stat &st) {
    struct stat folder;
    if (stat(folderOf(link).c_str(), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && st.st_uid != geteuid() && st.st_uid != folder.st_uid;
}

} // namespace

bool followLinks(const std::string &path, std::string *target) {
    std::string at = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = at; // the file, or the name a new one takes
            return true;
        }
        if (protectedLink(at, st)) {
            errno = EACCES;
            return false;
        }
        std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(at.c_str(), text.data(), text.size());
        if (n < 0 || static_cast<size_t>(n) >= text.size()) {
            if (n >= 0)
                errno = ENAMETOOLONG;
            return false;
        }
        if (n == 0) {
            errno = ENOENT;
            return false;
        }
        const std::string next(text.data(), static_cast<size_t>(n));
        at = next[0] == '/' || at.find('/') == std::string::npos ? next : folderOf(at) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

int createReplacement(const std::string &target, const struct stat *existing,
                      std::string &temporary, std::string &renameTo) {
    // Replace the file a link names, keep the link.
    if (!followLinks(target, &renameTo))
        return -1;
    const size_t slash = renameTo.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : renameTo.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? renameTo : renameTo.substr(slash + 1);
    // The name is kept well below the 255-byte limit of a file name.
    std::string pattern = dir + "." + base.substr(0, 200) + ".XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    temporary = std::move(pattern); // no allocation: nothing can throw past mkostemp
    fchmod(fd, existing != nullptr ? (existing->st_mode & 07777) : (0666 & ~creationMask()));
    return fd;
}

namespace {

// A regular file the user may write in a folder where no file can be made
// beside it (the folder is not theirs): only an in-place rewrite reaches it.
bool onlyWritableInPlace(const std::string &target, const struct stat *existing, int error) {
    return existing != nullptr && (error == EACCES || error == EPERM || error == EROFS) &&
           faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string folderPart(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool ReplacementFile::open(const std::string &target, const struct stat *existing, bool force,
                           std::string &error) {
    error = replaceProblem(target, force);
    if (!error.empty())
        return false;
    inPlace_ = false;
    fd_ = createReplacement(target, existing, temporary_, renameTo_);
    const int why = errno;
    // renameTo_ is set once the links are followed: the failure was the
    // temporary file's.
    if (fd_ < 0 && !renameTo_.empty() && onlyWritableInPlace(renameTo_, existing, why)) {
        if (!force) {
            error = "cannot write " + target + ": its folder " + folderPart(renameTo_) +
                    " cannot hold the temporary file kuvet writes first (" + errnoText(why) +
                    "); --force rewrites " + target + " in place";
            return false;
        }
        // Written in TMPDIR first; only a finished output touches the target.
        fd_ = unnamedTemporary(&error);
        inPlace_ = fd_ >= 0;
        return inPlace_;
    }
    if (fd_ < 0) {
        error = cannotWrite(target, why);
        return false;
    }
    slot_ = rememberTemporary(temporary_); // a second Ctrl-C removes it too
    return true;
}

// As cp does: the target is truncated and written through; a failure now
// leaves it incomplete (--help says so), which only this case risks.
bool ReplacementFile::rewriteInPlace(bool sync, std::string &error) {
    const int out = ::open(renameTo_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        error = cannotWrite(renameTo_);
        return false;
    }
    std::vector<char> piece(1 << 20);
    bool ok = lseek(fd_, 0, SEEK_SET) == 0;
    ssize_t n = 0;
    while (ok && (n = ::read(fd_, piece.data(), piece.size())) > 0)
        ok = writeAll(out, piece.data(), static_cast<size_t>(n), OnStop::kFinish);
    ok = ok && n == 0;
    ok = ok && (!sync || fsync(out) == 0);
    synced_ = ok && sync;
    const int why = errno;
    ok = close(out) == 0 && ok;
    close(fd_);
    fd_ = -1;
    if (!ok)
        error = cannotWrite(renameTo_, why != 0 ? why : errno) + " (rewritten in place: it may " +
                "now be incomplete)";
    return ok;
}

// Only a rename over an existing file needs the data on the disk first: a
// crash could otherwise leave an empty file where the old content was.  A
// new name loses nothing (as with cp or a shell's redirection), so it is
// not synced.  Whether a file is there is asked just before the rename.
bool ReplacementFile::commit(bool sync, std::string &error) {
    synced_ = false;
    if (fd_ < 0)
        return true;
    if (inPlace_)
        return rewriteInPlace(sync, error);
    struct stat st;
    synced_ = sync && lstat(renameTo_.c_str(), &st) == 0;
    const bool synced = !synced_ || fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed || rename(temporary_.c_str(), renameTo_.c_str()) != 0) {
        error = cannotWrite(renameTo_);
        return false;
    }
    forgetTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
}

void ReplacementFile::discard() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (!temporary_.empty())
        unlink(temporary_.c_str());
    forgetTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
}

} // namespace kv::cli
