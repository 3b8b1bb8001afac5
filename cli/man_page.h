// The man page kuvet.1, written from the same pages as --help.
#ifndef KUVET_CLI_MAN_PAGE_H
#define KUVET_CLI_MAN_PAGE_H

#include <string>

namespace kv::cli {

// The whole page in roff (man macros), for the version given.
std::string manPage(const std::string &version);

} // namespace kv::cli

#endif
