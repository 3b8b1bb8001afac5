// Writing a whole buffer to a descriptor, and copying one descriptor to
// another, as every command that writes through one does: the host's one
// write loop.
#ifndef KUVET_CLI_WRITE_ALL_H
#define KUVET_CLI_WRITE_ALL_H

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Which side of a copy failed (errno says why).
enum class CopyFailure { kNone, kRead, kWrite };

// Copies `in` from where it stands to its end onto `out` through writeAll,
// a piece the size of `piece` at a time (the caller allocates it, so that
// running out of memory comes before anything is written); a read that a
// signal interrupted is made again.  With OnStop::kThrow the stop is
// looked for at every piece and interrupted read.
CopyFailure copyAll(int in, int out, std::vector<char> &piece, OnStop onStop);

} // namespace kv::cli

#endif
