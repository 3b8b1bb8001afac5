// How the host fails, one convention for every command:
//
// - An ordinary failure (a file that cannot be read or written, a document
//   or an argument refused) is a return value that says so (false, -1, a
//   null handle or pointer) with its sentence, without "kuvet: ", in a
//   `std::string &error` the caller passes; the command prints it once with
//   printError and exits 1.  Sentences about files come from
//   cli/file_checks.h, about the library's refusals from here.
// - Memory running out, and the user's stop, end the whole command wherever
//   they happen: std::bad_alloc and Cancelled (cli/signals.h) unwind to
//   main.cpp (or a batch worker), and destructors on the way do the clean-up
//   (temporary files removed, what was being written taken back).  Both end
//   with one sentence (exit 1 for memory, 130 for a stop).
// - The library and the driver are built without exceptions and report a
//   failed allocation as a failed call, which leaves errno at ENOMEM: after
//   such a call the host throws std::bad_alloc itself (throwIfMemoryFailed),
//   or, in a conversion, words the failure as memory running out.  The
//   library's reason for its last failure (GetLastReason, once the library
//   is loaded) tells it too, also where errno was changed on the way out.
//   No exception may leave a callback the library calls (enumeration
//   visitors, the status and I/O procedures): those catch it and make the
//   call fail instead, noting memory in their own record.
//
// What the host says about a failed call of the filter is the library's own
// reason when it gives one, else a sentence for the status code (the host
// owns the texts the classic interface only numbers).
#ifndef KUVET_CLI_MESSAGES_H
#define KUVET_CLI_MESSAGES_H

#include "cli/loader.h"

#include <kuvet/status.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace kv::cli {

// The calling thread's last reason, as GetLastReason gives it.
struct LibraryReason {
    int32_t code = KUVET_REASON_NONE;
    int32_t status = 0;
    int systemError = 0; // errno of the system call that failed, or 0
    std::string text;    // "" when the library set none
};
LibraryReason lastReason(const FilterLibrary &filter);

// The sentence for a file the library refused, without "kuvet: ": "FILE is
// not an XWD file kuvet reads: REASON" when its header is at fault (alike
// in every command), else "ACTION FILE: REASON" ("cannot convert").
std::string refusalLine(const std::string &file, const LibraryReason &reason,
                        const std::string &action);
// An XWD file refused only for a format --strict leaves off (the reason's
// code is KUVET_REASON_HEADER_EXTENDED): it is one, said so.
std::string strictRefusalLine(const std::string &file, const LibraryReason &reason);

// A sentence without the file name, e.g. "is not an XWD file kuvet can read".
// Unknown codes still give a sentence that names the code.
std::string describeStatus(int32_t status);

// The file name and the sentence, as printed on standard error.
std::string failureLine(const std::string &file, int32_t status);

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

// Prints "kuvet: SENTENCE" on standard error: how every command says why it
// failed.
void printError(const std::string &sentence);

// Prints "kuvet: memory ran out" (or "kuvet: WHAT: memory ran out") on
// standard error without allocating.
void printMemoryRanOut(const char *what = nullptr);

} // namespace kv::cli

#endif
