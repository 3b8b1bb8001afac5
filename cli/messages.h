// What the host says about a failed call of the filter: the library's own
// reason when it gives one, else a sentence for the status code (the host
// owns the texts the classic interface only numbers).
#ifndef KUVET_CLI_MESSAGES_H
#define KUVET_CLI_MESSAGES_H

#include "cli/loader.h"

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

} // namespace kv::cli

#endif
