/*
 * Sends the picture's bytes through a 64 KiB buffer to a descriptor, which open() obtains by
 * duplicating one, by opening the path directly or by creating a temporary file. write() and
 * flush() record a failure in failed_, and commit() turns it into an error code once the last
 * bytes are flushed. Only commit() puts a temporary file in the target's place; discard(), the
 * destructor and a failed open() go through release(), which removes it. The first recorded errno
 * and its wording are kept until the next open().
 */
#include "driver/output_file.h"

#include "driver/replacement.h"
#include "port/write_all.h"

#include <kuvet/driver.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vordel {
namespace {

// "fd:N" names a descriptor when N is plain decimal digits that fit an
// int, and -1 otherwise: a malformed descriptor name is refused, never
// taken for a file of that name in the current directory.
int parseDescriptor(const char *text) {
    const char *digits = text + 3;
    if (*digits == '\0')
        return -1;
    long value = 0;
    for (const char *p = digits; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        // value is at most INT_MAX before each step, so a 64-bit long cannot overflow however many
        // digits follow.
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return -1;
    }
    return int(value);
}

} // namespace

bool OutputFile::noteFailure(Doing doing) {
    if (sysErrno_ == 0 && errno != 0) {
        sysErrno_ = errno;
        outputFailure(sysWhat_, sizeof sysWhat_, doing, label_);
    }
    return false;
}

void OutputFile::noteSystemFailure(int error, const char *what) {
    if (sysErrno_ == 0 && error != 0) {
        sysErrno_ = error;
        snprintf(sysWhat_, sizeof sysWhat_, "%s", what);
    }
}

int16_t OutputFile::open(const char *target) {
    discard();
    failed_ = false;
    used_ = 0;
    sysErrno_ = 0;
    sysWhat_[0] = '\0';
    if (target == nullptr || *target == '\0' || strlen(target) >= sizeof target_)
        return DRV_ERR_CREATE;
    // The label is set before the allocation and the opening, because noteFailure() words its
    // message from it.
    if (strcmp(target, "-") == 0)
        snprintf(label_, sizeof label_, "standard output");
    else if (strncmp(target, "fd:", 3) == 0)
        snprintf(label_, sizeof label_, "descriptor %s", target + 3);
    else
        snprintf(label_, sizeof label_, "%s", target);
    buffer_ = static_cast<uint8_t *>(malloc(kBufferSize));
    if (buffer_ == nullptr) {
        noteFailure(Doing::kNoMemoryToWrite);
        return DRV_ERR_NO_MEMORY;
    }
    int16_t status;
    if (strcmp(target, "-") == 0)
        status = openDescriptor(STDOUT_FILENO);
    else if (strncmp(target, "fd:", 3) == 0)
        status = openDescriptor(parseDescriptor(target));
    else if (const int named = namedDescriptor(target); named >= 0) // /dev/stdout and kin, as "-"
        status = openDescriptor(named);
    else
        status = openPath(target);
    if (status != 0)
        release();
    return status;
}

// The host keeps its descriptor: the driver writes and closes a duplicate.
int16_t OutputFile::openDescriptor(int fd) {
    if (fd < 0)
        return DRV_ERR_CREATE;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        noteFailure(Doing::kWrite);
        return DRV_ERR_CREATE;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        // No system call failed here, so errno is set by hand; otherwise noteFailure() could keep
        // a stale code or nothing.
        errno = EBADF;
        noteFailure(Doing::kWrite);
        return DRV_ERR_CREATE;
    }
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0)
        noteFailure(Doing::kWrite);
    return fd_ < 0 ? DRV_ERR_CREATE : 0;
}

// The rules of driver/replacement.h, as every host follows them: a link is
// followed and kept, the file it names replaced.
int16_t OutputFile::openPath(const char *path) {
    struct stat st;
    if (stat(path, &st) == 0) {
        if (S_ISREG(st.st_mode))
            return createTemporary(path, &st);
        fd_ = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0)
            noteFailure(Doing::kOpen);
        return fd_ < 0 ? DRV_ERR_CREATE : 0;
    }
    // Only a missing name may be created; after an error such as EACCES it is unknown what is
    // there.
    if (errno != ENOENT) {
        noteFailure(Doing::kCreate);
        return DRV_ERR_CREATE;
    }
    return createTemporary(path, nullptr);
}

int16_t OutputFile::createTemporary(const char *path, const struct ::stat *existing) {
    // target_ receives the path with its links followed, so commit() replaces the file and the
    // link stays.
    if (!followOutputLinks(path, target_, sizeof target_)) {
        noteFailure(Doing::kCreate);
        return DRV_ERR_CREATE;
    }
    fd_ = createBeside(target_, existing, tempPath_, sizeof tempPath_);
    if (fd_ < 0) {
        noteFailure(Doing::kCreate);
        return DRV_ERR_CREATE;
    }
    // Set only once the file exists, so release() never unlinks a name that was not created.
    temporary_ = true;
    return 0;
}

void OutputFile::write(const void *data, size_t size) {
    if (failed_ || fd_ < 0)
        return;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // With 60000 bytes waiting, 10000 more would pass 65536, so the buffer is emptied and the new
    // bytes start it again. A piece larger than the buffer goes straight out, after the flush so
    // that the order is kept.
    if (used_ + size > kBufferSize) {
        if (!flush())
            return;
        if (size >= kBufferSize) {
            failed_ = !writeAll(bytes, size);
            return;
        }
    }
    memcpy(buffer_ + used_, bytes, size);
    used_ += size;
}

bool OutputFile::writeAll(const uint8_t *data, size_t size) {
    return kv::writeAll(fd_, data, size) || noteFailure(Doing::kWrite);
}

bool OutputFile::flush() {
    if (failed_ || fd_ < 0)
        return !failed_;
    if (used_ > 0 && !writeAll(buffer_, used_))
        failed_ = true;
    used_ = 0;
    return !failed_;
}

int16_t OutputFile::commit() {
    if (fd_ < 0)
        return DRV_ERR_WRITE;
    bool ok = flush();
    // A failed flush takes the close branch even for a temporary file, and ok stays false so that
    // the file is unlinked below.
    if (temporary_ && ok) {
        bool synced = false;
        if (!replaceWith(fd_, tempPath_, target_, true, &synced))
            ok = noteFailure(Doing::kReplace);
    } else if (::close(fd_) != 0) { // where some file systems report a failed write
        ok = noteFailure(Doing::kWrite);
    }
    // Cleared so that release() does not close the same number again, which could by then belong
    // to another file.
    fd_ = -1;
    if (!ok && temporary_)
        unlink(tempPath_);
    temporary_ = false;
    release();
    return ok ? 0 : DRV_ERR_WRITE;
}

void OutputFile::discard() {
    release();
}

void OutputFile::release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (temporary_) {
        unlink(tempPath_);
        temporary_ = false;
    }
    free(buffer_);
    buffer_ = nullptr;
    used_ = 0;
}

} // namespace vordel
