// Reading the container of an opened document at 64-bit offsets.
//
// A document's reads go straight to what its container is, never through a
// handle of the document (whose reads and seeks are the document's own):
// a regular file through pread on its descriptor, a memory block from the
// block itself, and anything else (an I/O procedure, a file that cannot be
// read at an offset) through a private copy of the container's record that
// only the document uses, with the stream layer's 32-bit positions.
#ifndef KUVET_STORAGE_CONTAINER_H
#define KUVET_STORAGE_CONTAINER_H

#include "io/stream_record.h"
#include "storage/source.h"

#include <cstdint>

namespace kv::storage {

struct ContainerReader {
    enum class Way { kFile, kMemory, kRecord } way;
    int descriptor;        // kFile
    const uint8_t *memory; // kMemory: the block's bytes
    uintptr_t record;      // kRecord: the private copy (0 when none is needed)
    uint64_t length;       // bytes, or kUnknownLength
};

// Sets up the reads of container (which must not be a handle of a
// document); false without memory.
bool openContainerReader(uintptr_t container, ContainerReader *reader);
void closeContainerReader(ContainerReader *reader);

// The source the loaders and readers read through.
ByteSource readerSource(ContainerReader *reader);

} // namespace kv::storage

#endif
