// The buffer behind file and memory streams: filling and writing out the
// 12288-byte window of a file stream, and growing a memory stream's block.
#include "io/stream_record.h"

#include <algorithm>
#include <cstring>
#include <stdio_ext.h>
#include <sys/stat.h>

namespace kv::io {

namespace {

// Takes the file's size into `length` after a flush.  For the library's own
// stdio stream on a regular file it is the larger of the system's size and
// the end of what stdio still buffers (its pending bytes always end at its
// position), with no system call but fstat.  Otherwise stdio hands over
// every byte first, then a regular file's size comes from fstat and
// anything else is asked by seeking to its end and back (a pipe or terminal
// answers -1).  False when stdio could not hand the bytes over.
bool refreshLength(QELSTREAM &s) {
    FILE *file = s.file;
    struct stat info {};
    if (ownsStdio(s)) {
        const long here = std::ftell(file);
        if (here >= 0 && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
            const int64_t size = std::max<int64_t>(info.st_size, here);
            s.length = size > kMaxPosition ? -1 : static_cast<int32_t>(size);
            return true;
        }
    }
    const bool handedOver = std::fflush(file) == 0;
    if (handedOver && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        s.length = info.st_size > kMaxPosition ? -1 : static_cast<int32_t>(info.st_size);
        return true;
    }
    const long here = std::ftell(file);
    s.length = unxSeek(file, 0, QEL_SEEK_END);
    if (here >= 0 && here <= kMaxPosition)
        unxSeek(file, static_cast<int32_t>(here), QEL_SEEK_SET);
    return handedOver;
}

// Puts the stdio stream at `offset` before a fill (reading) or a flush.  The
// library's own stream is left alone when it already stands there and its
// last operation went the same way, which saves a system call per window
// and lets stdio gather windows into larger transfers; any other stream is
// always positioned explicitly.
bool positionAt(const QELSTREAM &s, int32_t offset, bool reading) {
    if (ownsStdio(s)) {
        const bool sameWay =
            reading ? __freading(s.file) && !__fwriting(s.file) : __fwriting(s.file) != 0;
        if (sameWay && std::ftell(s.file) == offset)
            return true;
    }
    return unxSeek(s.file, offset, QEL_SEEK_SET) != -1;
}

} // namespace

bool growBlock(QELSTREAM &s, int64_t newLast) {
    if (newLast >= kMaxPosition) // the block would pass 2^31 - 1 bytes
        return false;
    const uintptr_t fresh = GlobalReAlloc(s.hBuf, static_cast<uint32_t>(newLast + 1), 0);
    if (fresh == 0)
        return false;
    s.hBuf = fresh;
    *s.ppData = GlobalLock(fresh);
    s.bufLast = static_cast<int32_t>(newLast);
    s.dirty = 0;
    return true;
}

int32_t fillWindow(QELSTREAM &s, uint8_t *target, int32_t windows) {
    if (isMemory(s))
        return 0;
    // Unwritten bytes are never dropped for a fill: when they cannot be
    // written out, the fill fails and the window keeps them.
    if (s.dirty && flushWindow(s) == -1) {
        s.error = kStreamError;
        return -1;
    }
    if (s.fileNext >= kMaxPosition || !positionAt(s, s.fileNext, true)) {
        s.error = kStreamError;
        return -1;
    }
    const int64_t span = int64_t{kWindowSize} * (target != nullptr ? std::max(windows, 1) : 1);
    const size_t want = std::min<int64_t>(span, int64_t{kMaxPosition} - s.fileNext);
    std::clearerr(s.file);
    const size_t got = std::fread(target != nullptr ? target : windowData(s), 1, want, s.file);
    if (got == 0 && std::ferror(s.file)) { // a read error is not the end of the data
        s.error = kStreamError;
        return -1;
    }
    // The window stands on the last window's worth of what was read.
    const int32_t n = static_cast<int32_t>(got);
    const int32_t lastStart = n == 0 ? 0 : (n - 1) / kWindowSize * kWindowSize;
    s.bufBase = s.fileNext + lastStart;
    s.bufPos = 0;
    s.bufEnd = n - lastStart - 1;
    s.bufLast = kWindowSize - 1;
    s.fileNext += n;
    return n;
}

int32_t writeOut(QELSTREAM &s, const uint8_t *data) {
    uint8_t *window = windowData(s);
    const size_t want = static_cast<size_t>(s.bufEnd + 1);
    const bool placed = positionAt(s, s.bufBase, false);
    const size_t written = !placed || want == 0 ? 0 : std::fwrite(data, 1, want, s.file);
    const QELSTREAM before = s;
    int32_t result = -1;
    if (placed && written == want) {
        emptyWindowAt(s, s.bufBase + static_cast<int32_t>(written));
        s.dirty = 0;
        result = static_cast<int32_t>(written);
    }
    // A write that stdio refuses only when it hands the bytes on (a full
    // disk or device) fails the flush as a short write does.
    if (placed && !refreshLength(s) && result >= 0) {
        const int32_t length = s.length;
        s = before;
        s.length = length;
        result = -1;
    }
    if (result == -1) {
        s.error = kStreamError; // the window keeps its bytes for a later flush
        if (data != window)
            std::memcpy(window, data, want);
    }
    return result;
}

int32_t flushWindow(QELSTREAM &s) {
    if (isMemory(s)) {
        // A growth of 0 (or less) would not enlarge the block: the flush fails.
        if (s.growBy <= 0 || !growBlock(s, int64_t{s.bufLast} + s.growBy))
            return -1;
        return 1;
    }
    if (!s.dirty)
        return 0;
    return writeOut(s, windowData(s));
}

int32_t makeWriteRoom(QELSTREAM &s) {
    if (isMemory(s)) {
        // Growing by growBy until bufPos fits, in one reallocation.
        if (s.growBy <= 0)
            return -1;
        const int64_t missing = int64_t{s.bufPos} - s.bufLast;
        const int64_t steps = (missing + s.growBy - 1) / s.growBy;
        return growBlock(s, s.bufLast + steps * s.growBy) ? 1 : -1;
    }
    if (!s.dirty) { // a clean full window holds nothing to write: move along
        emptyWindowAt(s, s.bufBase + s.bufPos);
        return 0;
    }
    return flushWindow(s);
}

} // namespace kv::io

using namespace kv::io;

extern "C" {

int32_t FillQelIOBuf(uintptr_t handle) {
    if (handle == 0)
        return -1;
    QELSTREAM *s = lockStream(handle);
    const int32_t result = isCallback(*s) ? 0 : fillWindow(*s, nullptr);
    return result;
}

// An explicit flush also hands stdio's own buffer to the system, so the
// file holds everything written so far when it returns.
int32_t FlushQelIO(uintptr_t handle) {
    if (handle == 0)
        return -1;
    QELSTREAM *s = lockStream(handle);
    if (isCallback(*s))
        return 0;
    int32_t result = flushWindow(*s);
    if (result >= 0 && !isMemory(*s) && std::fflush(s->file) != 0) {
        s->error = kStreamError;
        result = -1;
    }
    return result;
}

int32_t unxSeek(FILE *file, int32_t offset, int32_t origin) {
    if (file == nullptr || std::fseek(file, offset, origin) != 0)
        return -1;
    const long position = std::ftell(file);
    return position < 0 || position > kMaxPosition ? -1 : static_cast<int32_t>(position);
}

} // extern "C"
