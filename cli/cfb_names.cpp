#include "cli/cfb_names.h"

namespace kv::cli {

namespace {

bool needsEscape(unsigned char c) {
    return c < 0x20 || c > 0x7E || c == '/' || c == '\\' || c == '%';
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

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string escapeEntryName(const std::string &name) {
    if (name == ".")
        return "%2E";
    if (name == "..")
        return "%2E%2E";
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (needsEscape(c)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool unescapeEntryName(const std::string &fileName, std::string *name) {
    name->clear();
    for (size_t i = 0; i < fileName.size(); ++i) {
        if (fileName[i] != '%') {
            *name += fileName[i];
            continue;
        }
        if (i + 2 >= fileName.size())
            return false;
        const int h = hexValue(fileName[i + 1]), l = hexValue(fileName[i + 2]);
        if (h < 0 || l < 0 || (h == 0 && l == 0))
            return false;
        *name += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return true;
}

bool sameNameIgnoringCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

} // namespace kv::cli
