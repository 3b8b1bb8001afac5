/*
 * Converts entry names between UTF-16 units, WTF-8 strings and the escaped form used in paths.
 * unitsToName and nameToUnits carry unpaired surrogates through as three-byte sequences, so a name
 * with broken UTF-16 survives the trip to a string and back. escapeName and unescapeName work on
 * one name, while joinPath and splitPath apply them to whole paths with '/' as separator. Decoding
 * of multi-byte text rests on nextCodePoint, whose surrogates flag decides whether WTF-8 or only
 * strict UTF-8 is accepted.
 */
#include "cli/cfb_names.h"

#include <cstdio>

namespace kv::cli {

namespace {

bool isSurrogate(uint32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// Surrogates are not refused but encoded like other values of their size: U+D800 becomes ED A0 80.
// cp must not be above 0x10FFFF.
void appendUtf8(std::string *out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The code point at text[*at] (UTF-8, or WTF-8 when surrogates are
// allowed), moving *at past it; -1 when the bytes are malformed.
int32_t nextCodePoint(const std::string &text, size_t *at, bool surrogates) {
    // *at must be inside the text. The lead byte gives the length; C0, C1 and F5 upwards are
    // refused because they could only start overlong forms or values above U+10FFFF.
    const auto c = static_cast<unsigned char>(text[*at]);
    size_t n;
    uint32_t cp;
    if (c < 0x80)
        n = 1, cp = c;
    else if (c >= 0xC2 && c <= 0xDF)
        n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, cp = c & 0x07;
    else
        return -1;
    if (*at + n > text.size())
        return -1;
    for (size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(text[*at + i]);
        if ((b & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by sequence length, this rejects overlong forms: E0 80 80 decodes to 0, below the
    // 0x800 that three bytes require. *at moves only after all checks pass, which escapeName
    // relies on.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[n] || cp > 0x10FFFF || (!surrogates && isSurrogate(cp)))
        return -1;
    *at += n;
    return static_cast<int32_t>(cp);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The value of count hex digits at text[at], or -1.
int32_t hexAt(const std::string &text, size_t at, size_t count) {
    // Too few characters left is a failure, so a cut-off escape such as "%4" at the end of a name
    // is refused.
    if (at + count > text.size())
        return -1;
    int32_t v = 0;
    for (size_t i = 0; i < count; ++i) {
        const int d = hexValue(text[at + i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// Two digits serve ASCII and "%u" with four digits the rest, so U+0085 becomes %u0085. Four are
// enough because the callers pass single bytes or code points needsEscape picks, the highest being
// U+DFFF.
std::string escaped(uint32_t cp) {
    char out[16];
    if (cp < 0x80)
        std::snprintf(out, sizeof out, "%%%02X", cp);
    else
        std::snprintf(out, sizeof out, "%%u%04X", cp);
    return out;
}

// '%' must be escaped because it starts an escape, and '/' because it separates names in a path;
// control characters and surrogates would not show as readable text.
bool needsEscape(uint32_t cp) {
    return cp < 0x20 || cp == 0x7F || cp == '/' || cp == '%' || (cp >= 0x80 && cp <= 0x9F) ||
           isSurrogate(cp);
}

} // namespace

std::string unitsToName(const uint16_t *units, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = units[i];
        // A high unit followed by a low one is joined and ++i consumes the second: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        appendUtf8(&out, cp); // an unpaired surrogate as its own three bytes
    }
    return out;
}

std::u16string nameToUnits(const std::string &name) {
    std::u16string out;
    for (size_t at = 0; at < name.size();) {
        const int32_t cp = nextCodePoint(name, &at, true);
        if (cp < 0)
            break; // never for a name made by unitsToName or unescapeName
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // Undoes the joining in unitsToName: U+1F600 less 0x10000 is 0xF600, whose upper ten
            // bits give D83D and lower ten DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

std::string escapeName(const std::string &name) {
    // An empty name needs a visible form since splitPath refuses empty parts. "." and ".." are
    // escaped whole so that they cannot be taken for the current or parent directory.
    if (name.empty())
        return "%00";
    if (name == ".")
        return "%2E";
    if (name == "..")
        return "%2E%2E";
    std::string out;
    for (size_t at = 0; at < name.size();) {
        const size_t start = at;
        const int32_t cp = nextCodePoint(name, &at, true);
        if (cp < 0) { // not WTF-8: each byte as a unit of its own
            out += escaped(static_cast<unsigned char>(name[start]));
            // nextCodePoint left at unmoved, so decoding resumes one byte on and valid text after
            // a bad byte is still kept.
            at = start + 1;
        } else if (needsEscape(static_cast<uint32_t>(cp))) {
            out += escaped(static_cast<uint32_t>(cp));
        } else {
            out.append(name, start, at - start);
        }
    }
    return out;
}

// Decodes escapes and copies the remaining text once it proves to be strict UTF-8. On false, *name
// may hold the part decoded so far.
bool unescapeName(const std::string &escapedName, std::string *name) {
    name->clear();
    if (escapedName == "%00")
        return true; // the empty name
    for (size_t at = 0; at < escapedName.size();) {
        const char c = escapedName[at];
        if (c == '/')
            return false;
        if (c == '%') {
            // 'u' is no hex digit, so "%u" cannot be confused with a two-digit escape.
            const bool wide = at + 1 < escapedName.size() && escapedName[at + 1] == 'u';
            const int32_t unit =
                wide ? hexAt(escapedName, at + 2, 4) : hexAt(escapedName, at + 1, 2);
            if (unit < 0)
                return false;
            // The value may be a surrogate, which appendUtf8 stores as three bytes; this is how an
            // escaped unpaired unit gets back into a name.
            appendUtf8(name, static_cast<uint32_t>(unit));
            at += wide ? 6 : 3;
            continue;
        }
        const size_t start = at;
        // Surrogates written raw are refused here; they are accepted only as %u escapes.
        if (nextCodePoint(escapedName, &at, false) < 0)
            return false;
        name->append(escapedName, start, at - start);
    }
    return true;
}

// Splits before unescaping, so an escaped slash stays inside its name: "a%2Fb/c" gives "a/b" and
// "c". Empty parts are refused, which rules out "", "/a", "a//b" and "a/". On failure *names may
// keep the earlier parts.
bool splitPath(const std::string &path, std::vector<std::string> *names) {
    names->clear();
    size_t begin = 0;
    for (;;) {
        const size_t slash = path.find('/', begin);
        const std::string part =
            path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        std::string name;
        if (part.empty() || !unescapeName(part, &name))
            return false;
        names->push_back(name);
        if (slash == std::string::npos)
            return true;
        begin = slash + 1;
    }
}

std::string joinPath(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) {
        // Testing out for emptiness is enough to place the separators, because escapeName returns
        // at least "%00" even for an empty name.
        if (!out.empty())
            out += '/';
        out += escapeName(n);
    }
    return out;
}

} // namespace kv::cli
