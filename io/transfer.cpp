// qelRead and qelWrite: whole runs copied between the caller's memory and
// the window, the window refilled or written out when it runs out.
#include "io/stream_record.h"

#include <kuvet/storage.h>

#include <algorithm>
#include <cstring>

namespace kuvet::io {

namespace {

int32_t readFromWindow(QELSTREAM &s, uint8_t *destination, int32_t count) {
    int32_t copied = 0;
    while (copied < count) {
        const int32_t available = windowAvailable(s);
        if (available == 0) {
            const int32_t filled = fillWindow(s);
            if (filled == 0)
                return copied;
            if (filled < 0) {
                s.error = kStreamError;
                return -1; // bytes already copied count for nothing
            }
            continue;
        }
        const int32_t run = std::min(available, count - copied);
        std::memcpy(destination + copied, windowData(s) + s.bufPos, static_cast<size_t>(run));
        s.bufPos += run;
        copied += run;
    }
    return count;
}

} // namespace

int32_t writeToWindow(QELSTREAM &s, const uint8_t *source, int32_t count) {
    const int32_t entryPos = s.bufPos, entryEnd = s.bufEnd, entryDirty = s.dirty;
    int32_t written = 0;
    while (written < count) {
        const int32_t room = windowRoom(s);
        if (room == 0) {
            if (s.error == kStreamError) { // a stream in error accepts nothing more
                s.bufPos = entryPos;
                s.bufEnd = entryEnd;
                s.dirty = entryDirty;
                return 0;
            }
            if (makeWriteRoom(s) == -1) {
                s.error = kStreamError;
                return -1;
            }
            continue;
        }
        // No byte may land at a position past 2^31 - 1.
        const int64_t positionRoom = int64_t{kMaxPosition} - s.bufBase - s.bufPos;
        const int32_t run =
            static_cast<int32_t>(std::min<int64_t>({room, count - written, positionRoom}));
        if (run <= 0) {
            s.error = kStreamError;
            return -1;
        }
        std::memcpy(windowData(s) + s.bufPos, source + written, static_cast<size_t>(run));
        commitWrite(s, run);
        written += run;
    }
    return count;
}

} // namespace kuvet::io

using namespace kuvet::io;

extern "C" {

int32_t qelRead(uintptr_t handle, void *destination, int32_t count) {
    if (handle == 0)
        return 0;
    QELSTREAM *s = lockStream(handle);
    int32_t result;
    if (isCallback(*s)) {
        result = static_cast<int32_t>(
            s->ioProc(s->ioCookie, QEL_IO_READ, reinterpret_cast<intptr_t>(destination), count));
    } else if (count <= 0) {
        result = 0; // also for a redirected handle: its reader takes an unsigned count
    } else if (s->docRedirect) {
        result = docRead(handle, destination, static_cast<uint32_t>(count));
    } else if (count <= windowAvailable(*s)) { // the common case: all in the window
        std::memcpy(destination, windowData(*s) + s->bufPos, static_cast<size_t>(count));
        s->bufPos += count;
        result = count;
    } else {
        result = readFromWindow(*s, static_cast<uint8_t *>(destination), count);
    }
    GlobalUnlock(handle);
    return result;
}

int32_t qelWrite(uintptr_t handle, const void *source, int32_t count) {
    if (handle == 0)
        return 0;
    QELSTREAM *s = lockStream(handle);
    int32_t result;
    if (isCallback(*s))
        result = static_cast<int32_t>(
            s->ioProc(s->ioCookie, QEL_IO_WRITE, reinterpret_cast<intptr_t>(source), count));
    else if (count <= 0)
        result = 0;
    else
        result = writeToWindow(*s, static_cast<const uint8_t *>(source), count);
    GlobalUnlock(handle);
    return result;
}

} // extern "C"
