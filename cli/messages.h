// Every status code of the filter as a plain sentence: the host owns the
// texts the filter only numbers.
#ifndef KUVET_CLI_MESSAGES_H
#define KUVET_CLI_MESSAGES_H

#include <cstdint>
#include <string>

namespace kv::cli {

// A sentence without the file name, e.g. "is not an XWD file kuvet can read".
// Unknown codes still give a sentence that names the code.
std::string describeStatus(int32_t status);

// The file name and the sentence, as printed on standard error.
std::string failureLine(const std::string &file, int32_t status);

} // namespace kv::cli

#endif
