// kuvet cfb pack's output: its target and the buffered file written to it.
#include "cli/cfb_pack_output.h"

#include "cli/file_checks.h"
#include "cli/signals.h"
#include "cli/stream_input.h"
#include "cli/write_all.h"

#include <kuvet/stream.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

// Carries a packed document to its target and gives the library the file it writes into.
// PackOutput::open picks one of two routes, a replacement file or an unnamed temporary, and commit
// completes that route. In between, the library's calls arrive in DocumentFile::procedure, where
// writes, reads and seeks share one position and one buffered span. DocumentFile must be flushed
// before commit, because both routes see only what has reached the descriptor. Its first failed
// write is remembered and fails later writes and flushes too.
constexpr size_t kCopyBuffer = 1 << 20;

} // namespace

bool PackOutput::open(const std::string &target, bool force, std::string &error) {
    target_ = target;
    // /dev/stdout and its kin name a descriptor: written as '-' is.
    named_ = target == "-" ? STDOUT_FILENO : namedDescriptor(target);
    struct stat st;
    const bool exists = named_ < 0 && stat(target.c_str(), &st) == 0;
    // A target that stat cannot find takes the replacement route, like a regular file. /dev/null,
    // a character device, is written to directly, so no file is put in its place.
    direct_ = named_ >= 0 || (exists && !S_ISREG(st.st_mode));
    if (!direct_)
        return replacement_.open(target, exists ? &st : nullptr, force, error);
    // The writer goes back to earlier offsets, which a pipe cannot do, so the document is first
    // built in a seekable file.
    fd_ = unnamedTemporary(error);
    return fd_ >= 0;
}

bool PackOutput::commit(std::string &error) {
    return direct_ ? copyOut(error) : replacement_.commit(true, error);
}

void PackOutput::discard() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    replacement_.discard();
}

bool PackOutput::copyOut(std::string &error) {
    const int out = named_ >= 0 ? named_ : ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        throwIfCancelled(); // a stop woke an open blocked on a FIFO
        error = cannotWrite(target_);
        return false;
    }
    std::vector<char> buffer(kCopyBuffer);
    bool ok = lseek(fd_, 0, SEEK_SET) == 0;
    try {
        ok = ok && copyAll(fd_, out, buffer, OnStop::kThrow) == CopyFailure::kNone;
    } catch (const Cancelled &) {
        if (out != named_)
            close(out);
        throw;
    }
    // close stands first so that it runs after a failed copy too, and an error it reports fails
    // the pack. A descriptor the target named stays open.
    if (out != named_)
        ok = close(out) == 0 && ok;
    if (!ok)
        error = cannotWrite(target_ == "-" ? "standard output" : target_);
    return ok;
}

DocumentFile::DocumentFile(int fd, size_t bufferSize)
    : fd_(fd), buffer_(new uint8_t[bufferSize]), capacity_(bufferSize) {}

intptr_t DocumentFile::procedure(intptr_t first, int32_t operation, intptr_t a, intptr_t b) {
    auto *file = reinterpret_cast<DocumentFile *>(first);
    switch (operation) {
    case QEL_IO_OPEN:
        return first;
    case QEL_IO_WRITE:
        return b <= 0 ? 0 : file->write(reinterpret_cast<const uint8_t *>(a), b);
    case QEL_IO_READ:
        return b <= 0 ? 0 : file->read(reinterpret_cast<uint8_t *>(a), b);
    case QEL_IO_SEEK: {
        if (a == 0)
            return -1;
        return file->seek(*reinterpret_cast<const int32_t *>(a), static_cast<int>(b));
    }
    case QEL_IO_WRITE_AT: {
        const auto *request = reinterpret_cast<const QELWRITEAT *>(a);
        if (request == nullptr || request->offset < 0 || request->count < 0)
            return -1;
        // Written where asked, the position of the other calls left alone.
        const int64_t position = file->position_;
        // write() works at position_, so that is moved for this one call and put back even when
        // the write failed.
        file->position_ = request->offset;
        const int32_t written =
            file->write(static_cast<const uint8_t *>(request->data), request->count);
        file->position_ = position;
        return written;
    }
    case QEL_IO_CLOSE:
        // The descriptor itself stays open: PackOutput owns it and commit still needs it.
        return file->flush() ? 0 : -1;
    default:
        return -1;
    }
}

// The library is writing (this is its I/O procedure): a stop is seen by
// pack between its calls, never thrown through the library.
bool DocumentFile::writeOut(const uint8_t *data, size_t count, int64_t at) {
    if (!failed_ && !writeAll(fd_, data, count, OnStop::kFinish, at)) {
        failed_ = true;
        failedErrno_ = errno;
    }
    return !failed_;
}

bool DocumentFile::flush() {
    if (buffered_ > 0)
        writeOut(buffer_.get(), buffered_, bufferStart_);
    buffered_ = 0;
    bufferStart_ = position_;
    return !failed_;
}

int32_t DocumentFile::write(const uint8_t *data, int64_t count) {
    if (failed_)
        return -1;
    // Inside or right after the buffered span, and fitting: into the buffer.
    const int64_t at = position_ - bufferStart_;
    // With 1000 bytes buffered from offset 0, a write at 1000 appends and one at 100 overwrites in
    // memory. One at 1001 would leave a byte never set inside the span, so the buffer is flushed
    // and a new span starts at 1001.
    if (at < 0 || at > static_cast<int64_t>(buffered_) ||
        at + count > static_cast<int64_t>(capacity_)) {
        if (!flush())
            return -1;
        // Too big to gain from the buffer. The flush above had to come first, or older buffered
        // bytes could later land on top of these.
        if (count >= static_cast<int64_t>(capacity_)) {
            if (!writeOut(data, static_cast<size_t>(count), position_))
                return -1;
            position_ += count;
            bufferStart_ = position_;
            size_ = position_ > size_ ? position_ : size_;
            return static_cast<int32_t>(count);
        }
    }
    const size_t offset = static_cast<size_t>(position_ - bufferStart_);
    std::memcpy(buffer_.get() + offset, data, static_cast<size_t>(count));
    if (offset + static_cast<size_t>(count) > buffered_)
        buffered_ = offset + static_cast<size_t>(count);
    position_ += count;
    size_ = position_ > size_ ? position_ : size_;
    return static_cast<int32_t>(count);
}

int32_t DocumentFile::read(uint8_t *data, int64_t count) {
    if (!flush())
        return -1;
    const ssize_t n = pread(fd_, data, static_cast<size_t>(count), position_);
    if (n < 0)
        return -1;
    position_ += n;
    // The flush left an empty span at the old position; it follows the read so that a write from
    // here goes into the buffer without another flush.
    bufferStart_ = position_;
    return static_cast<int32_t>(n);
}

int64_t DocumentFile::seek(int64_t offset, int origin) {
    const int64_t base = origin == QEL_SEEK_SET ? 0 : origin == QEL_SEEK_CUR ? position_ : size_;
    if ((origin != QEL_SEEK_SET && origin != QEL_SEEK_CUR && origin != QEL_SEEK_END) ||
        base + offset < 0 || base + offset > INT32_MAX)
        return -1;
    position_ = base + offset;
    return position_;
}

} // namespace kv::cli
