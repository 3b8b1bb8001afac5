// A host's read-only I/O procedure over bytes in memory, for targets that
// check that a procedure-backed stream sees what a memory stream sees.
#ifndef KUVET_FUZZ_HOST_FILE_H
#define KUVET_FUZZ_HOST_FILE_H

#include <kuvet/stream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// The bytes behind the host's I/O procedure.
struct HostFile {
    const uint8_t *data;
    int64_t size;
    int64_t position = 0;
};

inline intptr_t hostIo(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
    auto *f = reinterpret_cast<HostFile *>(first);
    switch (op) {
    case QEL_IO_OPEN:
        f->position = 0;
        return first;
    case QEL_IO_READ: {
        const int64_t n = std::min<int64_t>(b, f->size - f->position);
        if (n <= 0)
            return 0;
        std::memcpy(reinterpret_cast<void *>(a), f->data + f->position, static_cast<size_t>(n));
        f->position += n;
        return static_cast<intptr_t>(n);
    }
    case QEL_IO_SEEK: {
        const int64_t offset = *reinterpret_cast<const int32_t *>(a);
        const int64_t base = b == QEL_SEEK_SET ? 0 : b == QEL_SEEK_CUR ? f->position : f->size;
        // A read-only file of fixed size, as the library's own streams are:
        // no position past its end.
        if (base + offset < 0 || base + offset > f->size)
            return -1;
        f->position = base + offset;
        return static_cast<intptr_t>(f->position);
    }
    case QEL_IO_CLOSE:
        return 0;
    default:
        return -1;
    }
}

#endif
