/*
 * Serves reads from a buffer in memory; the source points at the caller's span itself, so span and
 * bytes must outlive it.
 */
#include "storage/source.h"

#include <cstring>

namespace kv::storage {

namespace {

size_t readSpan(void *context, uint64_t offset, void *destination, size_t count) {
    const MemorySpan *span = static_cast<const MemorySpan *>(context);
    if (offset >= span->size)
        return 0;
    // offset is below size here, so this cannot wrap: size 10, offset 8, count 4 delivers 2.
    const size_t available = static_cast<size_t>(span->size - offset);
    const size_t n = count < available ? count : available;
    std::memcpy(destination, span->data + offset, n);
    return n;
}

} // namespace

ByteSource memorySource(MemorySpan *span) {
    return ByteSource{readSpan, span, span->size};
}

} // namespace kv::storage
