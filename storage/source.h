// Where the compound-document loaders read container bytes from.
//
// The loaders only ever ask for "these bytes at that offset", so they are
// written against this small interface: the storage layer serves it from a
// stream handle, tests from a buffer in memory.
#ifndef KUVET_STORAGE_SOURCE_H
#define KUVET_STORAGE_SOURCE_H

#include <cstddef>
#include <cstdint>

namespace kv::storage {

// A container length that could not be learned (an I/O procedure that does
// not answer a seek to the end).
inline constexpr uint64_t kUnknownLength = UINT64_MAX;

struct ByteSource {
    // Copies up to count bytes from offset into destination and returns how
    // many it delivered: fewer at the end of the container or on a failure.
    size_t (*read)(void *context, uint64_t offset, void *destination, size_t count);
    void *context;
    uint64_t length; // container bytes, or kUnknownLength
};

inline size_t readAt(const ByteSource &source, uint64_t offset, void *destination, size_t count) {
    if (source.length != kUnknownLength && offset >= source.length)
        return 0;
    return source.read(source.context, offset, destination, count);
}

// A source over bytes in memory (a buffer the caller keeps alive).
struct MemorySpan {
    const uint8_t *data;
    size_t size;
};
ByteSource memorySource(MemorySpan *span);

} // namespace kv::storage

#endif
