/*
 * Turns a name's raw bytes into printable text and back, singly or as a whole path. joinPath
 * escapes every name before adding separators and splitPath cuts at '/' before unescaping, so a
 * '/' inside a name travels as %2F and is not taken for a separator. Unescaping accepts more than
 * escaping produces, such as %2f, or %41 for a plain A, so a caller that needs the exact spelling
 * must escape the result again and compare.
 */
#include "cli/cfb_names.h"

#include <cstdio>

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

std::string percent(unsigned char c) {
    char out[4];
    std::snprintf(out, sizeof out, "%%%02X", c);
    return out;
}

} // namespace

std::string escapeName(const std::string &name) {
    if (name.empty())
        return "%00";
    if (name == ".")
        return "%2E";
    if (name == "..")
        return "%2E%2E";
    std::string out;
    for (unsigned char c : name)
        out += needsEscape(c) ? percent(c) : std::string(1, static_cast<char>(c));
    return out;
}

bool unescapeName(const std::string &escaped, std::string *name) {
    name->clear();
    if (escaped == "%00")
        return true; // the empty name
    for (size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == '/')
            return false;
        if (c != '%') {
            name->push_back(c);
            continue;
        }
        // Two characters must follow the '%': with i at 0, "%41" has size 3 and passes, "%4" has
        // size 2 and fails.
        if (i + 2 >= escaped.size())
            return false;
        const int hi = hexValue(escaped[i + 1]);
        const int lo = hexValue(escaped[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        name->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

bool splitPath(const std::string &path, std::vector<std::string> *names) {
    names->clear();
    size_t begin = 0;
    for (;;) {
        const size_t slash = path.find('/', begin);
        const std::string part =
            path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        std::string name;
        // Refuses "/A", "A//B" and "A/" alike; an empty name inside a path has to be spelled %00.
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
        // out is empty only before the first name, since even an empty name escapes to %00.
        if (!out.empty())
            out += '/';
        out += escapeName(n);
    }
    return out;
}

} // namespace kv::cli
