// ASCII letter case inside the library: the folding of include/kuvet/ascii.h,
// which hosts see too, so both fold names alike.
#ifndef KUVET_PORT_ASCII_CASE_H
#define KUVET_PORT_ASCII_CASE_H

#include <kuvet/ascii.h>

namespace kv {

constexpr char asciiUpper(char c) {
    return KuvetAsciiUpper(c);
}

constexpr char asciiLower(char c) {
    return KuvetAsciiLower(c);
}

} // namespace kv

#endif
