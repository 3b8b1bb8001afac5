// JSON text for the --json listings of kuvet info and kuvet cfb ls.
#ifndef KUVET_CLI_JSON_H
#define KUVET_CLI_JSON_H

#include <string>

namespace kv::cli {

// A JSON string literal of text: '"' and '\' escaped, control characters as
// \u00XX; other bytes pass as they are.
std::string jsonString(const std::string &text);

} // namespace kv::cli

#endif
