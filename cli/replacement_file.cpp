#include "cli/replacement_file.h"

#include "cli/file_checks.h"
#include "cli/signals.h"
#include "cli/stream_input.h"
#include "cli/write_all.h"
#include "driver/replacement.h"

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

bool followLinks(const std::string &path, std::string *target) {
    char resolved[PATH_MAX];
    if (!vordel::followOutputLinks(path.c_str(), resolved, sizeof resolved))
        return false;
    *target = resolved;
    return true;
}

int createReplacement(const std::string &target, const struct stat *existing,
                      std::string &temporary, std::string &renameTo) {
    // Replace the file a link names, keep the link.
    if (!followLinks(target, &renameTo))
        return -1;
    char path[PATH_MAX];
    const int fd = vordel::createBeside(renameTo.c_str(), existing, path, sizeof path);
    if (fd < 0)
        return -1;
    const int error = errno;
    try {
        temporary = path;
    } catch (...) {
        close(fd);
        unlink(path);
        throw;
    }
    errno = error;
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
    if (!checkReplaceable(target, force, error))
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
        fd_ = unnamedTemporary(error);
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
    std::vector<char> piece(1 << 20); // before the target is touched
    const int out = ::open(renameTo_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        error = cannotWrite(renameTo_);
        return false;
    }
    bool ok = lseek(fd_, 0, SEEK_SET) == 0 &&
              copyAll(fd_, out, piece, OnStop::kFinish) == CopyFailure::kNone;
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
    const bool replaced =
        vordel::replaceWith(fd_, temporary_.c_str(), renameTo_.c_str(), sync, &synced_);
    fd_ = -1;
    if (!replaced) {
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
