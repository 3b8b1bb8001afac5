// ASCII letter case, the one case folding of the library: names in compound
// documents, letters of record descriptors and the exported stricmp family
// all change a to z and A to Z only, whatever the locale.
#ifndef KUVET_PORT_ASCII_CASE_H
#define KUVET_PORT_ASCII_CASE_H

namespace kv {

constexpr char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace kv

#endif
