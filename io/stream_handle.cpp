// qelOpen and qelClose: making and ending the three kinds of stream handle
// (file, memory block, I/O procedure), and the two path questions qelOpen
// answers without making one.
#include "io/stream_record.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kv::io {

namespace {

constexpr uint8_t kEndMarker = 0xFF; // ends a written memory image

// The stdio mode for a path: "r" for a low byte of 0; bit 0 gives "w+",
// bit 1 "r+" (winning over bit 0); bit 0x1000 "w+" over everything.
// Null for a low byte that sets neither bit: such a mode is refused.
const char *stdioMode(uint32_t mode) {
    if (mode & QEL_MODE_TRUNCATE)
        return "w+";
    if (mode & QEL_MODE_UPDATE)
        return "r+";
    if (mode & QEL_MODE_CREATE)
        return "w+";
    return (mode & 0xFFu) == 0 ? "r" : nullptr;
}

uintptr_t existsAnswer(const char *path, const QELOPENSTRUCT *descriptor) {
    if (descriptor != nullptr && descriptor->ioProc != nullptr)
        return static_cast<uintptr_t>(
            descriptor->ioProc(0, QEL_IO_EXISTS, reinterpret_cast<intptr_t>(path), 0));
    FILE *file = path != nullptr ? std::fopen(path, "r") : nullptr;
    if (file == nullptr)
        return QEL_OPEN_FAILED;
    std::fclose(file);
    return 1;
}

uintptr_t deleteAnswer(const char *path, const QELOPENSTRUCT *descriptor) {
    if (descriptor != nullptr && descriptor->ioProc != nullptr)
        return static_cast<uintptr_t>(
            descriptor->ioProc(0, QEL_IO_DELETE, reinterpret_cast<intptr_t>(path), 0));
    return path != nullptr && unlink(path) == 0 ? 1 : 0;
}

// The file's size, taken by seeking to its end and back to where it was.
void takeFileLength(QELSTREAM &s) {
    const int32_t here = unxSeek(s.file, 0, QEL_SEEK_CUR);
    s.length = unxSeek(s.file, 0, QEL_SEEK_END);
    unxSeek(s.file, here, QEL_SEEK_SET);
}

bool attachFile(QELSTREAM &s, FILE *file, bool ours) {
    if (file == nullptr || file == reinterpret_cast<FILE *>(-1))
        return false;
    s.hBuf = GlobalAlloc(GHND, kWindowSize + (ours ? kStdioBufferSize : 0));
    if (s.hBuf == 0)
        return false;
    auto *window = static_cast<char *>(GlobalLock(s.hBuf));
    if (ours) // before any other use of the stream, as stdio requires
        std::setvbuf(file, window + kWindowSize, _IOFBF, kStdioBufferSize);
    s.file = file;
    emptyWindowAt(s, 0);
    s.error = 0;
    s.lineFormat = QEL_LINE_LF;
    takeFileLength(s);
    return true;
}

bool openPath(QELSTREAM &s, const char *path, uint32_t mode) {
    s.openedByPath = 1;
    FILE *file;
    bool ours = false;
    if (std::strcmp(path, "stdin") == 0) {
        file = stdin;
    } else if (std::strcmp(path, "stdout") == 0) {
        file = stdout;
    } else {
        file = std::fopen(path, stdioMode(mode));
        ours = true;
    }
    if (attachFile(s, file, ours))
        return true;
    if (ours && file != nullptr) // opened here, so closed here when the buffer is refused
        std::fclose(file);
    return false;
}

// The caller's block as a stream.  Unless the stream starts empty, the
// content is what precedes the trailing zero bytes and the end marker.
bool attachMemory(QELSTREAM &s, QELOPENSTRUCT &descriptor, uint32_t mode) {
    void **variable = reinterpret_cast<void **>(descriptor.source);
    if (variable == nullptr || *variable == nullptr || descriptor.size < 0)
        return false;
    s.hBuf = GlobalHandle(*variable);
    s.ppData = variable;
    if (mode & QEL_MODE_TRUNCATE) {
        s.bufEnd = -1;
    } else {
        const uint8_t *block = static_cast<const uint8_t *>(*variable);
        int32_t size = descriptor.size;
        while (size > 0 && block[size - 1] == 0)
            --size;
        if (size > 0) // the end marker; a block of zeros has none and opens empty
            --size;
        descriptor.size = size;
        s.bufEnd = size - 1;
    }
    s.bufLast = descriptor.size - 1;
    s.growBy = descriptor.growBy;
    s.bufPos = 0;
    s.bufBase = 0;
    s.fileNext = kMemoryStream;
    s.file = nullptr;
    s.error = 0;
    s.lineFormat = QEL_LINE_LF;
    s.length = s.bufEnd;
    return true;
}

// Mode -1: the descriptor's procedure and cookie, or its stdio stream, as
// they are; the stream stays the caller's.
bool openAsGiven(QELSTREAM &s, const QELOPENSTRUCT *descriptor) {
    if (descriptor == nullptr)
        return false;
    s.fileBorrowed = 1;
    if (descriptor->ioProc != nullptr) {
        s.ioProc = descriptor->ioProc;
        s.ioCookie = descriptor->cookie;
        return true;
    }
    return attachFile(s, descriptor->file, false);
}

bool openStream(QELSTREAM &s, const char *path, QELOPENSTRUCT *descriptor, uint32_t mode) {
    bool procedureRefused = false;
    if (descriptor != nullptr && descriptor->ioProc != nullptr) {
        const intptr_t cookie = descriptor->ioProc(descriptor->source, QEL_IO_OPEN,
                                                   reinterpret_cast<intptr_t>(path), mode);
        if (cookie != 0) {
            s.ioProc = descriptor->ioProc;
            s.ioCookie = cookie;
            return true;
        }
        procedureRefused = true; // the path is tried next, as if no procedure were given
    }
    if (path != nullptr && path[0] != '\0')
        return openPath(s, path, mode);
    if (descriptor == nullptr || procedureRefused)
        return false;
    return attachMemory(s, *descriptor, mode);
}

} // namespace

} // namespace kv::io

using namespace kv::io;

extern "C" {

uintptr_t qelOpen(const char *path, QELOPENSTRUCT *descriptor, uint32_t mode) {
    if (mode == QEL_MODE_EXISTS)
        return existsAnswer(path, descriptor);
    if (mode == QEL_MODE_DELETE)
        return deleteAnswer(path, descriptor);
    if (mode != QEL_MODE_AS_GIVEN && stdioMode(mode) == nullptr)
        return 0;
    const uintptr_t handle = GlobalAlloc(GHND, sizeof(QELSTREAM));
    if (handle == 0)
        return 0;
    QELSTREAM *s = static_cast<QELSTREAM *>(GlobalLock(handle));
    s->mode = mode;
    const bool opened = mode == QEL_MODE_AS_GIVEN ? openAsGiven(*s, descriptor)
                                                  : openStream(*s, path, descriptor, mode);
    if (!opened) {
        const int error = errno; // why fopen failed, for the caller's message
        GlobalFree(handle);
        errno = error;
        return 0;
    }
    return handle;
}

int32_t qelClose(uintptr_t handle) {
    if (handle == 0)
        return -1;
    QELSTREAM *s = lockStream(handle);
    int32_t result = 0;
    if (isCallback(*s)) {
        s->ioProc(s->ioCookie, QEL_IO_CLOSE, 0, 0);
    } else if (isMemory(*s)) {
        // A writer's image ends in one marker byte after the content; the
        // block itself stays the caller's.
        if (isWritableMode(s->mode)) {
            s->bufPos = s->bufEnd + 1;
            if (writeToWindow(*s, &kEndMarker, 1) < 1)
                result = -1;
        }
    } else {
        const int32_t flushed = flushWindow(*s);
        if (!s->fileBorrowed && std::fclose(s->file) != 0)
            result = -1;
        if (flushed == -1)
            result = -1;
        GlobalFree(s->hBuf); // after the close: it may hold the stdio buffer
    }
    GlobalFree(handle);
    return result;
}

} // extern "C"
