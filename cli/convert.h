// One conversion: input to output through the filter, with the host's
// choices around it (standard input, long paths, temporary output).
#ifndef KUVET_CLI_CONVERT_H
#define KUVET_CLI_CONVERT_H

#include "cli/file_checks.h"
#include "cli/loader.h"
#include "cli/messages.h"
#include "cli/progress.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kv::cli {

struct ConvertJob {
    std::string input;   // a path, or "-" for standard input
    std::string output;  // a path, or "-" for standard output
    std::string format;  // the driver's format text: png, png:level=N, ppm, pam, trace
    bool strict = false; // leave the extended XWD formats off
    bool force = false;  // replace OUT even when the user may not write it
};

struct ConvertResult {
    int32_t status = 0;    // the filter's status, 0 for success
    std::string hostError; // set when the host itself failed (then status is non-zero)
    LibraryReason reason;  // the library's, when the import failed
    bool ok() const { return status == 0 && hostError.empty(); }
};

// Told the import's percentage at each progress poll.
using ProgressSink = std::function<void(int percent)>;

// Runs one import with a setup block of the caller's.  OUT is replaced only
// when the import succeeds; on any failure it is left exactly as it was.
ConvertResult convertOne(const FilterLibrary &filter, uintptr_t setup, const ConvertJob &job,
                         const ProgressSink &progress);

// The sentence for a failed result, naming the input (or output).
std::string describeFailure(const ConvertJob &job, const ConvertResult &result);

// The sentence for an input larger than the filter reads, and whether a
// regular file (by its stat, or by descriptor) is that large: every command
// that reads XWD input checks it before reading.
std::string tooLarge(const std::string &input);
bool regularFileTooLarge(const PathStat &stat);
bool regularFileTooLarge(int fd);

// Reads all of standard input into a memory handle in the memory-image form
// (the bytes, then one 0xFF end marker).  0 with error set on failure.
uintptr_t readStandardInput(const FilterLibrary &filter, std::string &error);
// The same for any descriptor (named `shown` in sentences), and for an
// input that isStreamInput() (cli/stream_input.h) says is a stream.
uintptr_t readInputStream(const FilterLibrary &filter, int fd, const std::string &shown,
                          std::string &error);
uintptr_t readStreamInput(const FilterLibrary &filter, const std::string &input,
                          std::string &error);

} // namespace kv::cli

#endif
