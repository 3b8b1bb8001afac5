/* ASCII letter case, the one case folding of the library: names in compound
 * documents, letters of record descriptors and the stricmp family change a
 * to z and A to Z only, whatever the locale.  A host that compares names as
 * the library does folds them with these. */
#ifndef KUVET_ASCII_H
#define KUVET_ASCII_H

#include <kuvet/api.h>

KUVET_INLINE char KuvetAsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

KUVET_INLINE char KuvetAsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

#endif
