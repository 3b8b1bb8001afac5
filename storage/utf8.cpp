/*
 * Converts between NUL-terminated UTF-8 and counted UTF-16 units, strictly one way and leniently
 * the other. Toward UTF-16, each code point is decoded and checked before its units are stored,
 * and the first bad sequence or lack of room fails the call. Toward UTF-8, lone surrogates are
 * replaced and a full buffer just ends the output early. Neither direction writes a terminator.
 */
#include "storage/utf8.h"

namespace kv::storage {

namespace {

// The code point that starts at p (len bytes of it), or -1 when malformed.
int32_t decodeOne(const unsigned char *p, size_t *len) {
    const unsigned c = p[0];
    int32_t cp;
    size_t n;
    if (c < 0x80)
        return *len = 1, static_cast<int32_t>(c);
    // C0 and C1 could only start overlong forms, and F5 and up only values past U+10FFFF, so they
    // match no range.
    if (c >= 0xC2 && c <= 0xDF)
        cp = c & 0x1F, n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        cp = c & 0x0F, n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        cp = c & 0x07, n = 4;
    else
        return -1;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return -1; // also stops at the terminating NUL
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Indexed by sequence length: E0 80 80 decodes to 0, below the 0x800 three bytes must reach,
    // so it is refused as overlong.
    const int32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    *len = n;
    return cp;
}

} // namespace

// On false, units may already hold the text before the failure, and *length is left unset.
bool utf8ToUtf16(const char *text, uint16_t *units, size_t capacity, size_t *length) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t out = 0;
    while (*p != 0) {
        size_t n = 0;
        const int32_t cp = decodeOne(p, &n);
        if (cp < 0)
            return false;
        p += n;
        if (cp < 0x10000) {
            if (out == capacity)
                return false;
            units[out++] = static_cast<uint16_t>(cp);
            continue;
        }
        if (out + 2 > capacity)
            return false;
        // U+1F600 less 0x10000 is 0xF600: its top bits 0x3D give D83D, its low ten bits 0x200 give
        // DE00.
        units[out++] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
        units[out++] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    *length = out;
    return true;
}

size_t encodeUtf8(uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

size_t utf16ToUtf8(const uint16_t *units, size_t length, char *out, size_t capacity) {
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        char bytes[4];
        const size_t n = encodeUtf8(cp, bytes);
        // A character goes out whole or not at all, so a cut never leaves a partial sequence.
        if (written + n > capacity)
            break;
        for (size_t j = 0; j < n; ++j)
            out[written++] = bytes[j];
    }
    return written;
}

} // namespace kv::storage
