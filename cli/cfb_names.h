// Compound-document names as the host shows them and writes them to disk.
//
// Names are 8-bit (the library narrows each UTF-16 unit to its low byte),
// so they may hold any byte.  In listings, paths and unpacked file names a
// byte outside printable ASCII, and '/', '\' and '%', are written %XX (two
// upper-case hex digits); the names "." and ".." are written %2E and
// %2E%2E, and the empty name %00 (a name may hold NUL bytes, written %00
// like any control byte; %00 alone is the empty name).  '/' separates the
// names of a path.
#ifndef KUVET_CLI_CFB_NAMES_H
#define KUVET_CLI_CFB_NAMES_H

#include <string>
#include <vector>

namespace kv::cli {

std::string escapeName(const std::string &name);

// The name an escaped one stands for; false for a text that is no escaped
// name (a '%' without two hex digits after it, a '/' inside).
bool unescapeName(const std::string &escaped, std::string *name);

// Splits "A/B/C" into its unescaped names; false when a part is malformed or
// empty.
bool splitPath(const std::string &path, std::vector<std::string> *names);

std::string joinPath(const std::vector<std::string> &names); // escaped, '/' between

} // namespace kv::cli

#endif
