// qelSeek: moves inside the window without I/O, grows a memory stream's
// block when a writer seeks past it, and repositions a file stream's window.
#include "io/redirect.h"
#include "io/stream_record.h"

#include <algorithm>

namespace kv::io {

namespace {

int32_t refuse(QELSTREAM &s) {
    s.error = kStreamError;
    return -1;
}

// The last position a stream that is not writable can take: its end, where
// the next read finds nothing.  A memory stream's length is the index of its
// last byte, a file's its size.
int64_t readerEnd(const QELSTREAM &s) {
    return isMemory(s) ? int64_t{s.length} + 1 : s.length;
}

int32_t seekMemory(QELSTREAM &s, int64_t target) {
    if (target > s.bufLast) {
        // Grow to hold the target plus growBy bytes; a failed growth leaves
        // the block and the position as they were, without an error.
        if (!growBlock(s, target + std::max(s.growBy, 0)))
            return -1;
    }
    s.bufPos = static_cast<int32_t>(target);
    return s.bufPos;
}

// Outside the window: unwritten bytes go out first (when they cannot, the
// seek fails and the window keeps them), then the window reloads there.
int32_t seekFile(QELSTREAM &s, int32_t offset, int32_t origin) {
    if (s.dirty && flushWindow(s) == -1)
        return refuse(s);
    const int32_t position = unxSeek(s.file, offset, origin);
    if (position == -1)
        return refuse(s);
    s.fileNext = position;
    if (fillWindow(s, nullptr) == -1)
        return refuse(s);
    return position;
}

int32_t seekStream(QELSTREAM &s, int32_t offset, int32_t origin) {
    if (origin == QEL_SEEK_CUR && offset == 0) // the position query: no I/O at all
        return s.bufBase + s.bufPos;
    if (origin < QEL_SEEK_SET || origin > QEL_SEEK_END) {
        if (!isMemory(s) && s.dirty)
            flushWindow(s);
        return refuse(s);
    }
    if (origin == QEL_SEEK_END) {
        if (!isMemory(s))
            return seekFile(s, offset, QEL_SEEK_END);
        const int64_t target = int64_t{s.bufEnd} + 1 + offset;
        if (target < 0 || target > kMaxPosition)
            return refuse(s);
        s.bufPos = static_cast<int32_t>(target);
        return s.bufPos;
    }
    int64_t target = offset;
    if (origin == QEL_SEEK_CUR)
        target += int64_t{s.bufBase} + s.bufPos;
    if (target < 0 || target > kMaxPosition || (!isWritableMode(s.mode) && target > readerEnd(s)))
        return refuse(s);
    if (s.bufBase <= target && target <= int64_t{s.bufBase} + s.bufEnd) {
        s.bufPos = static_cast<int32_t>(target - s.bufBase);
        return static_cast<int32_t>(target);
    }
    if (isMemory(s) && !isWritableMode(s.mode)) { // the end itself: a reader never grows the block
        s.bufPos = static_cast<int32_t>(target);
        return s.bufPos;
    }
    if (isMemory(s))
        return seekMemory(s, target);
    return seekFile(s, static_cast<int32_t>(target), QEL_SEEK_SET);
}

} // namespace

} // namespace kv::io

using namespace kv::io;

extern "C" int32_t qelSeek(uintptr_t handle, int32_t offset, int32_t origin) {
    if (handle == 0)
        return -1;
    QELSTREAM *s = lockStream(handle);
    int32_t result;
    if (isCallback(*s)) {
        int32_t where = offset; // the procedure receives the offset by address
        result = static_cast<int32_t>(
            s->ioProc(s->ioCookie, QEL_IO_SEEK, reinterpret_cast<intptr_t>(&where), origin));
    } else if (s->docRedirect) {
        result = redirectedSeek(handle, offset, origin);
    } else {
        result = seekStream(*s, offset, origin);
    }
    return result;
}
