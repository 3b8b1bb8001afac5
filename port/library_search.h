// Internal pieces of the library search shared by the loader and the device
// layer.
#ifndef KUVET_PORT_LIBRARY_SEARCH_H
#define KUVET_PORT_LIBRARY_SEARCH_H

#include <cstddef>
#include <cstdint>

namespace kv::port {

// True when `path` opens for reading and is a regular file.  The open never
// blocks: a FIFO or a device of that name is refused, not waited on.
bool isReadableRegularFile(const char *path);

// Writes the absolute directory this library was loaded from (no trailing
// slash) into `out`; false when it cannot be told for sure or does not fit.
bool ownDirectory(char *out, size_t size);

// The search for the output driver: `buffer` holds a bare file name and is
// looked up in ownDirectory() first, then along the absolute directories of
// the search path only (never the current directory or a relative entry).
// Returns 1 with the path in `buffer`, or 0 with `buffer` unchanged and
// errno ENOMEM when memory for a candidate path ran out (else ENOENT).
int32_t findDriverFile(char *buffer, int16_t size);

} // namespace kv::port

#endif
