// Compound-document entry names as file names, and back.  An entry name is
// up to 31 bytes of any value; a file name cannot hold '/' or NUL, and some
// bytes are awkward in a shell, so a byte outside printable ASCII and '/',
// '\', '%' are written %XX (two upper-case hex digits), and the names "."
// and ".." as "%2E" and "%2E%2E".
#ifndef KUVET_CLI_CFB_NAMES_H
#define KUVET_CLI_CFB_NAMES_H

#include <string>

namespace kv::cli {

std::string escapeEntryName(const std::string &name);

// The entry name a file name stands for; false when a '%' is not followed
// by two hex digits, or stands for a NUL byte.
bool unescapeEntryName(const std::string &fileName, std::string *name);

// Names the directory search cannot tell apart: it takes ASCII letters of
// either case for the same.
bool sameNameIgnoringCase(const std::string &a, const std::string &b);

} // namespace kv::cli

#endif
