// The buffer behind file and memory streams: filling and writing out the
// 12288-byte window of a file stream, and growing a memory stream's block.
#include "io/stream_record.h"

#include <algorithm>
#include <sys/stat.h>

namespace kuvet::io {

namespace {

// File size after a flush.  A regular file's size comes from fstat once
// stdio has handed over every byte; anything else is asked by seeking to
// its end and back, which is what a pipe or terminal refuses with -1.
int32_t currentLength(FILE *file) {
    struct stat info {};
    if (std::fflush(file) == 0 && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode))
        return info.st_size > kMaxPosition ? -1 : static_cast<int32_t>(info.st_size);
    const long here = std::ftell(file);
    const int32_t end = unxSeek(file, 0, QEL_SEEK_END);
    if (here >= 0 && here <= kMaxPosition)
        unxSeek(file, static_cast<int32_t>(here), QEL_SEEK_SET);
    return end;
}

void emptyWindowAt(QELSTREAM &s, int32_t offset) {
    s.bufBase = offset;
    s.fileNext = offset;
    s.bufPos = 0;
    s.bufEnd = -1;
    s.bufLast = kWindowSize - 1;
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

int32_t fillWindow(QELSTREAM &s) {
    if (isMemory(s))
        return 0;
    // Unwritten bytes are never dropped for a fill: when they cannot be
    // written out, the fill fails and the window keeps them.
    if (s.dirty && flushWindow(s) == -1) {
        s.error = kStreamError;
        return -1;
    }
    if (s.fileNext >= kMaxPosition || unxSeek(s.file, s.fileNext, QEL_SEEK_SET) == -1) {
        s.error = kStreamError;
        return -1;
    }
    const size_t want = std::min<int64_t>(kWindowSize, int64_t{kMaxPosition} - s.fileNext);
    std::clearerr(s.file);
    const size_t got = std::fread(windowData(s), 1, want, s.file);
    if (got == 0 && std::ferror(s.file)) { // a read error is not the end of the data
        s.error = kStreamError;
        return -1;
    }
    const int32_t n = static_cast<int32_t>(got);
    s.bufBase = s.fileNext;
    s.bufPos = 0;
    s.bufEnd = n - 1;
    s.bufLast = kWindowSize - 1;
    s.fileNext += n;
    return n;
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
    if (unxSeek(s.file, s.bufBase, QEL_SEEK_SET) == -1) {
        s.error = kStreamError;
        return -1;
    }
    const size_t want = static_cast<size_t>(s.bufEnd + 1);
    const size_t written = want == 0 ? 0 : std::fwrite(windowData(s), 1, want, s.file);
    int32_t result;
    if (written < want) {
        s.error = kStreamError; // the window keeps its bytes for a later flush
        result = -1;
    } else {
        emptyWindowAt(s, s.bufBase + static_cast<int32_t>(written));
        s.dirty = 0;
        result = static_cast<int32_t>(written);
    }
    s.length = currentLength(s.file);
    return result;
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

} // namespace kuvet::io

using namespace kuvet::io;

extern "C" {

int32_t FillQelIOBuf(uintptr_t handle) {
    if (handle == 0)
        return -1;
    QELSTREAM *s = lockStream(handle);
    const int32_t result = isCallback(*s) ? 0 : fillWindow(*s);
    GlobalUnlock(handle);
    return result;
}

int32_t FlushQelIO(uintptr_t handle) {
    if (handle == 0)
        return -1;
    QELSTREAM *s = lockStream(handle);
    const int32_t result = isCallback(*s) ? 0 : flushWindow(*s);
    GlobalUnlock(handle);
    return result;
}

int32_t unxSeek(FILE *file, int32_t offset, int32_t origin) {
    if (file == nullptr || std::fseek(file, offset, origin) != 0)
        return -1;
    const long position = std::ftell(file);
    return position < 0 || position > kMaxPosition ? -1 : static_cast<int32_t>(position);
}

} // extern "C"
