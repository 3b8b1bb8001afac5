// qelRead and qelWrite: whole runs copied between the caller's memory and
// the window, the window refilled or written out when it runs out.
#include "io/redirect.h"
#include "io/stream_record.h"

#include <algorithm>
#include <cstring>

namespace kv::io {

namespace {

// A window that the call takes whole is read straight into the destination;
// the window buffer then gets a copy of the last such window only, when it
// is left as the window's content.
int32_t readFromWindow(QELSTREAM &s, uint8_t *destination, int32_t count) {
    int32_t copied = 0;
    const uint8_t *windowBytes = nullptr; // where the window's bytes are, when not in it
    auto settle = [&] {
        if (windowBytes != nullptr && s.bufEnd >= 0)
            std::memcpy(windowData(s), windowBytes, static_cast<size_t>(s.bufEnd + 1));
    };
    while (copied < count) {
        const int32_t available = windowAvailable(s);
        if (available == 0) {
            // Every window the call takes whole is read in one go, straight
            // into the destination.
            const int32_t wholeWindows = (count - copied) / kWindowSize;
            uint8_t *target = !isMemory(s) && wholeWindows > 0 ? destination + copied : nullptr;
            const int32_t filled = fillWindow(s, target, wholeWindows);
            if (filled < 0) {
                settle();
                s.error = kStreamError;
                return -1; // bytes already copied count for nothing
            }
            if (filled == 0) {
                windowBytes = target;
                return copied;
            }
            if (target != nullptr) {
                windowBytes = target + (s.bufBase - (s.fileNext - filled));
                s.bufPos = s.bufEnd + 1;
                copied += filled;
            } else {
                windowBytes = nullptr;
            }
            continue;
        }
        const int32_t run = std::min(available, count - copied);
        std::memcpy(destination + copied, windowData(s) + s.bufPos, static_cast<size_t>(run));
        s.bufPos += run;
        copied += run;
    }
    settle();
    return count;
}

} // namespace

int32_t writeToWindow(QELSTREAM &s, const uint8_t *source, int32_t count) {
    const int32_t entryPos = s.bufPos, entryEnd = s.bufEnd, entryDirty = s.dirty;
    // A stream in error accepts nothing more: the window is left as the call
    // found it.
    auto refuse = [&] {
        s.bufPos = entryPos;
        s.bufEnd = entryEnd;
        s.dirty = entryDirty;
        return 0;
    };
    int32_t written = 0;
    while (written < count) {
        const int32_t room = windowRoom(s);
        if (room == 0) {
            if (s.error == kStreamError)
                return refuse();
            if (makeWriteRoom(s) == -1) {
                s.error = kStreamError;
                return -1;
            }
            continue;
        }
        // No byte may land at a position past 2^31 - 1.
        const int64_t positionRoom = int64_t{kMaxPosition} - s.bufBase - s.bufPos;
        if (!isMemory(s) && s.bufPos == 0 && s.bufEnd == -1 && !s.dirty &&
            count - written > kWindowSize && positionRoom >= kWindowSize) {
            // An empty window that would be filled whole and then written
            // out goes from the source straight to the file.
            s.bufPos = kWindowSize;
            s.bufEnd = kWindowSize - 1;
            s.dirty = 1;
            if (s.error == kStreamError) { // full, in error: refused as in the loop below
                std::memcpy(windowData(s), source + written, kWindowSize);
                return refuse();
            }
            if (writeOut(s, source + written) == -1)
                return -1;
            written += kWindowSize;
            continue;
        }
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

} // namespace kv::io

using namespace kv::io;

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
        result = 0; // also for a redirected handle: its reader takes a count above 0
    } else if (s->docRedirect) {
        result = redirectedRead(handle, destination, static_cast<uint32_t>(count));
    } else if (count <= windowAvailable(*s)) { // the common case: all in the window
        const uint8_t *from = windowData(*s) + s->bufPos;
        if (count == 1)
            *static_cast<uint8_t *>(destination) = *from;
        else
            std::memcpy(destination, from, static_cast<size_t>(count));
        s->bufPos += count;
        result = count;
    } else {
        result = readFromWindow(*s, static_cast<uint8_t *>(destination), count);
    }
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
    else if (count <= windowRoom(*s) &&
             int64_t{s->bufBase} + s->bufPos + count <= kMaxPosition) { // all in the window
        uint8_t *to = windowData(*s) + s->bufPos;
        if (count == 1)
            *to = *static_cast<const uint8_t *>(source);
        else
            std::memcpy(to, source, static_cast<size_t>(count));
        commitWrite(*s, count);
        result = count;
    } else
        result = writeToWindow(*s, static_cast<const uint8_t *>(source), count);
    return result;
}

} // extern "C"
