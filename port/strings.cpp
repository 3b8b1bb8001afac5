// Case conversion and case-blind comparison; only ASCII letters change.
#include "port/ascii_case.h"

#include <kuvet/strings.h>

namespace {

// As unsigned char, so the comparisons' differences follow the byte values.
unsigned char upper(char c) {
    return static_cast<unsigned char>(kv::asciiUpper(c));
}

unsigned char lower(char c) {
    return static_cast<unsigned char>(kv::asciiLower(c));
}

template <typename Convert> char *convertInPlace(char *text, Convert convert) {
    for (char *p = text; *p != '\0'; ++p)
        *p = static_cast<char>(convert(*p));
    return text;
}

} // namespace

extern "C" {

char *strupr(char *text) {
    return convertInPlace(text, upper);
}
char *strlower(char *text) {
    return convertInPlace(text, lower);
}
char *strlwr(char *text) {
    return convertInPlace(text, lower);
}

// The sign is reversed against strcmp: upper(b) - upper(a).
int stricmp(const char *a, const char *b) {
    while (*a != '\0' && *b != '\0' && upper(*a) == upper(*b)) {
        ++a;
        ++b;
    }
    return upper(*b) - upper(*a);
}

int strnicmp(const char *a, const char *b, uint32_t count) {
    for (; count != 0; --count, ++a, ++b) {
        if (upper(*a) != upper(*b))
            return upper(*b) - upper(*a);
        if (*a == '\0')
            return 0;
    }
    return 0;
}

double dabs(double x) {
    return x > 0.0 ? x : -x;
}

} // extern "C"
