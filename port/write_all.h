// Moving a whole buffer through a descriptor, as every writer of the
// library's side does (the output driver's files included): again where a
// signal interrupted a call, on where it moved fewer bytes.  Header-only, so
// the driver, a module of its own, uses it without linking the library.
#ifndef KUVET_PORT_WRITE_ALL_H
#define KUVET_PORT_WRITE_ALL_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace kv {

// The whole of `size` bytes through calls that may move fewer at a time;
// false when one failed (errno says why) or moved nothing.
template <typename Transfer> bool transferAll(Transfer transfer, uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t n = transfer(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool writeAll(int fd, const void *data, size_t size) {
    return transferAll([fd](uint8_t *p, size_t n) { return ::write(fd, p, n); },
                       static_cast<uint8_t *>(const_cast<void *>(data)), size);
}

inline bool readAll(int fd, void *data, size_t size) {
    return transferAll([fd](uint8_t *p, size_t n) { return ::read(fd, p, n); },
                       static_cast<uint8_t *>(data), size);
}

} // namespace kv

#endif
