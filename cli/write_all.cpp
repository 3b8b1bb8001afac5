/*
 * Moves bytes between descriptors despite short transfers and interrupted calls. copyAll fills the
 * caller's buffer with read and hands each piece to writeAll, which loops until the piece is
 * written or fails.
 */
#include "cli/write_all.h"

#include "cli/signals.h"

#include <cerrno>
#include <unistd.h>

namespace kv::cli {

bool writeAll(int fd, const void *data, size_t count, OnStop onStop, int64_t at) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (count > 0) {
        if (onStop == OnStop::kThrow)
            throwIfCancelled();
        // May take fewer bytes than asked: 4 of 10 leaves count at 6, and an offset of 100 becomes
        // 104.
        const ssize_t n = at >= 0 ? pwrite(fd, bytes, count, at) : write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<size_t>(n);
        if (at >= 0)
            at += n;
    }
    return true;
}

CopyFailure copyAll(int in, int out, std::vector<char> &piece, OnStop onStop) {
    for (;;) {
        // piece must not be empty: a zero-size read returns 0, which passes for the end of input.
        const ssize_t n = read(in, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) {
            if (onStop == OnStop::kThrow)
                throwIfCancelled();
            continue;
        }
        if (n < 0)
            return CopyFailure::kRead;
        if (n == 0)
            return CopyFailure::kNone;
        if (!writeAll(out, piece.data(), static_cast<size_t>(n), onStop))
            return CopyFailure::kWrite;
    }
}

} // namespace kv::cli
