// JSON text for the --json listings of kuvet info and kuvet cfb ls.
#ifndef KUVET_CLI_JSON_H
#define KUVET_CLI_JSON_H

#include <string>

namespace kv::cli {

// A JSON string literal of text: '"' and '\' escaped, control characters as
// \u00XX, well-formed UTF-8 as it is.  File names are bytes and need not be
// UTF-8: each byte that is not part of a well-formed sequence becomes
// \ufffd, so the listing stays valid JSON for every reader.
std::string jsonString(const std::string &text);

} // namespace kv::cli

#endif
