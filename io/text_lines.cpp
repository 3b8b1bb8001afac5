// Text lines: reading a line whatever its ending (LF, CR LF or a lone CR),
// writing one with the stream's chosen ending, and finding out which ending
// a text uses.
#include "io/stream_record.h"

#include <algorithm>
#include <cstring>

namespace kv::io {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

// For a file or memory stream: the bytes in the window before the next CR
// or LF, at most `limit` of them.  Taking them from the window is what
// reading them one at a time would do.  Callback and redirected streams
// have no window of their own: 0.
int32_t plainRun(uintptr_t handle, int32_t limit, const uint8_t *&data) {
    const QELSTREAM *s = lockStream(handle);
    if (isCallback(*s) || s->docRedirect)
        return 0;
    const int32_t available = std::min(windowAvailable(*s), limit);
    data = windowData(*s) + s->bufPos;
    int32_t n = 0;
    while (n < available && data[n] != kCR && data[n] != kLF)
        ++n;
    return n;
}

void consume(uintptr_t handle, int32_t n) {
    lockStream(handle)->bufPos += n;
}

int32_t readByte(uintptr_t handle, uint8_t &byte) {
    return qelRead(handle, &byte, 1);
}

} // namespace

} // namespace kv::io

using namespace kv::io;

extern "C" {

int32_t qelReadLine(uintptr_t handle, char *buffer, int32_t maximum) {
    if (buffer == nullptr)
        return -1;
    buffer[0] = '\0';
    if (handle == 0)
        return maximum > 0 ? -1 : 0;
    int32_t count = 0, last = 1;
    while (count < maximum) {
        const uint8_t *run = nullptr;
        const int32_t n = plainRun(handle, maximum - count, run);
        if (n > 0) {
            std::memcpy(buffer + count, run, static_cast<size_t>(n));
            consume(handle, n);
            count += n;
            continue;
        }
        uint8_t byte = 0;
        last = readByte(handle, byte);
        if (last <= 0)
            break;
        if (byte == kCR) {
            uint8_t next = 0;
            last = readByte(handle, next);
            if (last > 0 && next != kLF)
                qelSeek(handle, -1, QEL_SEEK_CUR);
            break;
        }
        if (byte == kLF)
            break;
        buffer[count++] = static_cast<char>(byte);
    }
    if (count < maximum)
        buffer[count] = '\0';
    return last <= 0 ? -1 : count;
}

int32_t qelWriteLine(uintptr_t handle, const char *text, int32_t length) {
    if (handle == 0)
        return 0;
    const int32_t result = qelWrite(handle, text, length);
    static const uint8_t cr = kCR, lf = kLF;
    int32_t ending;
    switch (lockStream(handle)->lineFormat) {
    case QEL_LINE_CR:
        ending = qelWrite(handle, &cr, 1);
        break;
    case QEL_LINE_LF:
        ending = qelWrite(handle, &lf, 1);
        break;
    default:
        ending = qelWrite(handle, &cr, 1);
        if (ending == 1)
            ending = qelWrite(handle, &lf, 1);
        break;
    }
    return ending != 1 ? ending : result;
}

int32_t qelSetLineFormat(uintptr_t handle, int16_t format) {
    if (handle == 0)
        return -1;
    lockStream(handle)->lineFormat = format;
    return 0;
}

// Looks from the current position for the first line ending, then goes
// back to the start of the stream.
int32_t qelGetLineFormat(uintptr_t handle) {
    if (handle == 0)
        return QEL_LINE_NONE;
    int32_t answer = QEL_LINE_NONE;
    for (;;) {
        const uint8_t *run = nullptr;
        const int32_t n = plainRun(handle, kMaxPosition, run);
        if (n > 0) {
            consume(handle, n);
            continue;
        }
        uint8_t byte = 0;
        if (readByte(handle, byte) <= 0)
            break;
        if (byte == kLF) {
            answer = QEL_LINE_LF;
            break;
        }
        if (byte == kCR) {
            uint8_t next = 0;
            answer = readByte(handle, next) > 0 && next == kLF ? QEL_LINE_CRLF : QEL_LINE_CR;
            break;
        }
    }
    qelSeek(handle, 0, QEL_SEEK_SET);
    return answer;
}

} // extern "C"
