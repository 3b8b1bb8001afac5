// Writing a whole buffer to a descriptor, as every command that writes
// through one does.
#ifndef KUVET_CLI_WRITE_ALL_H
#define KUVET_CLI_WRITE_ALL_H

#include <cstddef>
#include <cstdint>

namespace kv::cli {

enum class OnStop {
    kFinish, // the write goes on (a caller that must not unwind: an I/O procedure)
    kThrow   // Cancelled is thrown once the user asked to stop (cli/signals.h)
};

// Writes all count bytes to fd (with pwrite at offset `at` when at >= 0),
// again where a signal interrupted a write; false when a write failed
// (errno says why) or wrote nothing.  With OnStop::kThrow the stop is
// looked for before every write, so a write blocked on a full pipe ends
// when the signal interrupts it.
bool writeAll(int fd, const void *data, size_t count, OnStop onStop, int64_t at = -1);

} // namespace kv::cli

#endif
