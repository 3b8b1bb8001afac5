// The bytes of a file in memory behind the filter's callback-stream
// protocol (option 81): read and seek only, nothing is copied.
#ifndef KUVET_HOSTS_COMMON_MEMORY_INPUT_H
#define KUVET_HOSTS_COMMON_MEMORY_INPUT_H

#include <kuvet/stream.h>

#include <stddef.h>
#include <stdint.h>

namespace kv::host {

// The interpret structure's dwIOSource (and GetFileInfo's data) points at
// one of these; it must outlive the call that reads it.
struct MemoryInput {
    const uint8_t *data;
    size_t size; // at most kMaxMemoryInput
};

// The stream layer's offsets are 32-bit: larger inputs are refused before
// they reach it.
inline constexpr size_t kMaxMemoryInput = QEL_MAX_POSITION;

intptr_t memoryReadProcedure(intptr_t first, int32_t operation, intptr_t a, intptr_t b);

} // namespace kv::host

#endif
