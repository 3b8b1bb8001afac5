// Running out of memory, wherever it happens, ends a command the same way:
// one sentence that memory ran out, exit 1, and the clean-up of a cancel
// (temporary files removed, what was being written taken back).
//
// The host's own allocations throw std::bad_alloc, caught at each command
// (main.cpp) and in each batch worker; destructors on the way do the
// clean-up.  The library and the driver are built without exceptions and
// report a failed allocation as a failed call, which leaves errno at
// ENOMEM: after such a call the host throws std::bad_alloc itself, or, in
// a conversion, words the failure as memory running out.  The library's
// reason for its last failure (GetLastReason, once the library is loaded)
// tells it too, also where errno was changed on the way out.  No exception may
// leave a callback the library calls (enumeration visitors, the status and
// I/O procedures): those catch it and make the call fail instead.
#ifndef KUVET_CLI_OUT_OF_MEMORY_H
#define KUVET_CLI_OUT_OF_MEMORY_H

#include <kuvet/status.h>

#include <cerrno>
#include <cstdint>

namespace kv::cli {

inline constexpr const char *kMemoryRanOut = "memory ran out";

// Before a library call whose failure may be an allocation's.
inline void forgetMemoryFailure() {
    errno = 0;
}

// After a failed library call: whether an allocation failing was the cause.
bool memoryFailed();

// The library's GetLastReason, taken when it is loaded.
void useLibraryReasons(int32_t (*lastReason)(KUVETREASON *));

// Throws std::bad_alloc when memoryFailed().
void throwIfMemoryFailed();

// Prints "kuvet: memory ran out" (or "kuvet: WHAT: memory ran out") on
// standard error without allocating.
void printMemoryRanOut(const char *what = nullptr);

} // namespace kv::cli

#endif
