/*
 * Single-byte and code page 932 text is decoded to Unicode code points, which encodeUtf8 appends
 * at a running offset; UTF-8 input is instead checked whole and copied as it is. codePageToUtf8
 * picks the route from the code page number. The size of the output is not checked here, so the
 * caller must supply the room. On failure *written stays unset, though out may already hold the
 * text converted before the bad byte.
 */
#include "storage/code_page.h"

#include "storage/cp932_table.h"
#include "storage/utf8.h"

namespace kv::storage {

namespace {

// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves undefined keep
// their C1 control values, as Windows converts them.
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Mac OS Roman (code page 10000) from 0x80 up.
constexpr uint16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// The code point of byte b in a single-byte code page; -1 when unknown.
int32_t singleByte(uint32_t codePage, uint8_t b) {
    // ASCII passes under every code page number that gets here, even an unknown one, and the table
    // indexes below rely on b being at least 0x80.
    if (b < 0x80)
        return b;
    switch (codePage) {
    case 1252:
        // From 0xA0 up the byte is its own code point: 0x80 takes entry 0 and gives U+20AC, while
        // 0xE9 gives U+00E9.
        return b < 0xA0 ? kWindows1252[b - 0x80] : b;
    case 28591: // ISO 8859-1
        return b;
    case 10000:
        return kMacRoman[b - 0x80];
    default:
        return -1; // 20127 (US-ASCII) and the code pages not known here
    }
}

bool isCp932Lead(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Code page 932 (Windows' Shift JIS): single bytes, half-width katakana
// and the double-byte table; false for a sequence it does not define.
bool cp932ToUtf8(const uint8_t *text, size_t length, char *out, size_t *written) {
    size_t at = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = text[i];
        uint32_t cp;
        if (b < 0x81)
            cp = b;
        else if (b >= 0xA1 && b <= 0xDF)
            cp = 0xFF61 + (b - 0xA1);
        else if (b == 0xA0 || b >= 0xFD)
            cp = b == 0xA0 ? 0xF8F0 : 0xF8F1 + (b - 0xFD);
        else if (isCp932Lead(b) && i + 1 < length && text[i + 1] >= 0x40 && text[i + 1] <= 0xFC) {
            // The two lead ranges become consecutive rows: 0x81 to 0x9F give 0 to 30, 0xE0 to 0xFC
            // give 31 to 59. The pair 0x82 0xA0 reads row 1, column 96. The ++i consumes the trail
            // byte, which the loop would otherwise decode as a character of its own.
            const unsigned lead = b <= 0x9F ? b - 0x81 : b - 0xE0 + (0xA0 - 0x81);
            cp = kCp932[lead][text[++i] - 0x40];
            if (cp == 0)
                return false;
        } else {
            return false;
        }
        at += encodeUtf8(cp, out + at);
    }
    *written = at;
    return true;
}

bool validUtf8(const uint8_t *text, size_t length) {
    for (size_t i = 0; i < length;) {
        const uint8_t c = text[i];
        // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values past
        // U+10FFFF, so they get 0 like a stray continuation byte.
        size_t n = c < 0x80                 ? 1
                   : c >= 0xC2 && c <= 0xDF ? 2
                   : c >= 0xE0 && c <= 0xEF ? 3
                   : c >= 0xF0 && c <= 0xF4 ? 4
                                            : 0;
        if (n == 0 || i + n > length)
            return false;
        // The mask keeps the lead's payload bits, 0x0F for three bytes: E2 82 AC starts as 2,
        // becomes 0x82, then 0x20AC.
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (text[i + k] & 0x3F);
        }
        // Indexed by sequence length: E0 80 80 decodes to 0, below 0x800, and is refused as
        // overlong.
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

} // namespace

bool codePageToUtf8(uint32_t codePage, const uint8_t *text, size_t length, char *out,
                    size_t *written) {
    if (codePage == 932)
        return cp932ToUtf8(text, length, out, written);
    if (codePage == kCodePageUtf8) {
        // Checking before copying leaves out untouched when the text is malformed.
        if (!validUtf8(text, length))
            return false;
        for (size_t i = 0; i < length; ++i)
            out[i] = static_cast<char>(text[i]);
        *written = length;
        return true;
    }
    size_t at = 0;
    for (size_t i = 0; i < length; ++i) {
        const int32_t cp = singleByte(codePage, text[i]);
        if (cp < 0)
            return false;
        at += encodeUtf8(static_cast<uint32_t>(cp), out + at);
    }
    *written = at;
    return true;
}

} // namespace kv::storage
