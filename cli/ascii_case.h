// File and entry names folded as the library folds them (ASCII letters only,
// whatever the locale), through the public header the library uses too.
#ifndef KUVET_CLI_ASCII_CASE_H
#define KUVET_CLI_ASCII_CASE_H

#include <kuvet/ascii.h>

#include <string>

namespace kv {

// text with its ASCII letters in lower case.
inline std::string asciiLowered(std::string text) {
    for (char &c : text)
        c = KuvetAsciiLower(c);
    return text;
}

} // namespace kv

#endif
