// Compound-document names as the host shows them and writes them to disk.
//
// A name is up to 31 UTF-16 units.  Inside the host it is held as a byte
// string in WTF-8: UTF-8, with a surrogate that has no partner encoded as
// the three bytes UTF-8 would give it, so every name, even one no UTF-8
// text can hold, has exactly one form.  Shown in listings and paths and
// written as file names it is UTF-8, with only what a file name cannot
// hold (or would hide) escaped: a control character (U+0000-U+001F, U+007F)
// and '/' and '%' as %XX (two upper-case hex digits), a C1 control
// (U+0080-U+009F) and an unpaired surrogate as %uXXXX; the names "." and
// ".." are written %2E and %2E%2E, and the empty name %00.  '/' separates
// the names of a path.  Reading a file name back, %XX is the unit 00XX and
// %uXXXX the unit XXXX, whatever they are.
#ifndef KUVET_CLI_CFB_NAMES_H
#define KUVET_CLI_CFB_NAMES_H

#include <cstdint>
#include <string>
#include <vector>

namespace kv::cli {

// A name's units and its WTF-8 form, both ways.
std::string unitsToName(const uint16_t *units, size_t count);
std::u16string nameToUnits(const std::string &name);

std::string escapeName(const std::string &name);

// The name an escaped one stands for; false for a text that is no escaped
// name (a '%' without two hex digits or u and four after it, a '/' inside,
// bytes that are not UTF-8).
bool unescapeName(const std::string &escaped, std::string *name);

// Splits "A/B/C" into its unescaped names; false when a part is malformed or
// empty.
bool splitPath(const std::string &path, std::vector<std::string> *names);

std::string joinPath(const std::vector<std::string> &names); // escaped, '/' between

} // namespace kv::cli

#endif
