/*
 * Serves a caller-owned byte block as a read-only stream. Opening allocates a Cursor whose address
 * becomes the cookie, reading and seeking move its position, and closing frees it. `first` is the
 * MemoryInput on open but the cookie on read, seek and close. Only the pointer and size are kept,
 * so the bytes must stay alive until close.
 */
#include "hosts/common/memory_input.h"

#include <kuvet/stream.h>

#include <new>
#include <string.h>

namespace kv::host {
namespace {

// One open stream: the input and where it stands.
struct Cursor {
    MemoryInput input;
    size_t position;
};

Cursor *cursorOf(intptr_t cookie) {
    return reinterpret_cast<Cursor *>(cookie);
}

intptr_t seek(Cursor &cursor, int64_t offset, intptr_t whence) {
    int64_t base = whence == QEL_SEEK_SET   ? 0
                   : whence == QEL_SEEK_CUR ? int64_t(cursor.position)
                   : whence == QEL_SEEK_END ? int64_t(cursor.input.size)
                                            : -1;
    // An unknown whence leaves base at -1, so it is refused even when a positive offset would
    // bring the sum above zero.
    if (base < 0 || base + offset < 0)
        return -1;
    // Past the end is allowed, as for a file; reads there give nothing.
    cursor.position = size_t(base + offset);
    return intptr_t(cursor.position);
}

} // namespace

intptr_t memoryReadProcedure(intptr_t first, int32_t operation, intptr_t a, intptr_t b) {
    switch (operation) {
    case QEL_IO_OPEN: {
        const auto *input = reinterpret_cast<const MemoryInput *>(first);
        if (input == nullptr || input->size > kMaxMemoryInput || (b & 0xFF) != 0 ||
            (b & 0x1000) != 0)
            return 0; // reading only
        // A failed allocation gives 0, the same answer as a refused open.
        return reinterpret_cast<intptr_t>(new (std::nothrow) Cursor{*input, 0});
    }
    case QEL_IO_READ: {
        Cursor &cursor = *cursorOf(first);
        if (b <= 0 || cursor.position >= cursor.input.size)
            return 0;
        // With 10 bytes and the position at 8, a request for 5 copies 2; the next read returns 0.
        size_t count = cursor.input.size - cursor.position;
        if (size_t(b) < count)
            count = size_t(b);
        memcpy(reinterpret_cast<void *>(a), cursor.input.data + cursor.position, count);
        cursor.position += count;
        return intptr_t(count);
    }
    case QEL_IO_SEEK:
        return seek(*cursorOf(first), *reinterpret_cast<const int32_t *>(a), b);
    case QEL_IO_CLOSE:
        delete cursorOf(first);
        return 0;
    case QEL_IO_EXISTS:
        return 1;
    case QEL_IO_WRITE:
    default:
        return -1; // writing, deleting and anything else: refused
    }
}

} // namespace kv::host
