// UTF-8 and UTF-16, for the names and texts of documents.
#ifndef KUVET_STORAGE_UTF8_H
#define KUVET_STORAGE_UTF8_H

#include <cstddef>
#include <cstdint>

namespace kv::storage {

// Converts NUL-terminated UTF-8 into at most capacity UTF-16 units; false
// for malformed UTF-8 (overlong forms, surrogates, cut sequences, values
// past U+10FFFF) or a text that needs more units.  *length gets the units.
bool utf8ToUtf16(const char *text, uint16_t *units, size_t capacity, size_t *length);

// The UTF-8 bytes of one code point (at most 4) at out; returns their count.
size_t encodeUtf8(uint32_t codePoint, char *out);

// Converts units to UTF-8 at out, which holds capacity bytes (3 per unit
// always suffice); an unpaired surrogate becomes U+FFFD.  Returns the
// bytes written.
size_t utf16ToUtf8(const uint16_t *units, size_t length, char *out, size_t capacity);

} // namespace kv::storage

#endif
