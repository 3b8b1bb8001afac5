// ASCII letter case, the one case folding of the library and the host:
// names in compound documents, letters of record descriptors, the exported
// stricmp family and the host's file names all change a to z and A to Z
// only, whatever the locale.  Header-only, so the host, which loads the
// library at run time, uses it without linking it.
#ifndef KUVET_PORT_ASCII_CASE_H
#define KUVET_PORT_ASCII_CASE_H

#include <string>

namespace kv {

constexpr char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// text with its ASCII letters in lower case.
inline std::string asciiLowered(std::string text) {
    for (char &c : text)
        c = asciiLower(c);
    return text;
}

} // namespace kv

#endif
