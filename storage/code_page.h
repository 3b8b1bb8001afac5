// Texts in the code pages that property sets name, converted to UTF-8.
#ifndef KUVET_STORAGE_CODE_PAGE_H
#define KUVET_STORAGE_CODE_PAGE_H

#include <cstddef>
#include <cstdint>

namespace kv::storage {

inline constexpr uint32_t kCodePageUtf16 = 1200;
inline constexpr uint32_t kCodePageWindowsLatin1 = 1252;
inline constexpr uint32_t kCodePageUtf8 = 65001;

// Converts length bytes in codePage to UTF-8 at out (4 bytes per input byte
// always suffice); false for a code page this does not know when the text
// holds a byte from 0x80 up, for bytes outside an ASCII text, and for
// malformed UTF-8.  *written gets the bytes written.
bool codePageToUtf8(uint32_t codePage, const uint8_t *text, size_t length, char *out,
                    size_t *written);

} // namespace kv::storage

#endif
