/*
 * Translates stream names between the installer's packed UTF-16 units and readable text.
 * decodeMsiName unpacks the units, packs the result again and accepts it only if the same units
 * come back, so decodeUnits and encodeUnits have to agree on every detail. Text outside the
 * alphabet passes through unchanged both ways. Nothing here checks which kind of document a name
 * comes from; isInstallerDatabase answers that for the caller.
 */
#include "cli/cfb_msi_names.h"

#include "cli/cfb_names.h"

#include <cstring>

namespace kv::cli {

namespace {

// A character's place here is its six-bit code, so the order is part of the stored format.
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
// Pairs take 64 * 64 = 0x1000 values, 0x3800 to 0x47FF, and singles the next 64, 0x4800 to 0x483F,
// so the ranges meet without overlapping.
constexpr char16_t kPairs = 0x3800, kSingles = 0x4800, kTableMark = 0x4840;

int indexOf(char16_t c) {
    // Zero has to be ruled out because strchr would find the string's terminator and give 64,
    // which is no valid code.
    if (c == 0 || c > 0x7F)
        return -1;
    const char *at = std::strchr(kAlphabet, static_cast<char>(c));
    return at != nullptr ? static_cast<int>(at - kAlphabet) : -1;
}

bool encoded(char16_t u) {
    return u >= kPairs && u <= kTableMark;
}

// The installer's alphabet and '!' back from units, unit by unit.
std::u16string decodeUnits(const std::u16string &units) {
    std::u16string out;
    for (const char16_t u : units) {
        if (u >= kPairs && u < kSingles) {
            out.push_back(static_cast<char16_t>(kAlphabet[(u - kPairs) & 0x3F]));
            out.push_back(static_cast<char16_t>(kAlphabet[((u - kPairs) >> 6) & 0x3F]));
        } else if (u >= kSingles && u < kTableMark) {
            out.push_back(static_cast<char16_t>(kAlphabet[u - kSingles]));
        } else {
            out.push_back(u == kTableMark ? u'!' : u);
        }
    }
    return out;
}

std::u16string encodeUnits(const std::u16string &name) {
    std::u16string out;
    size_t i = 0;
    // Only a leading '!' becomes the table mark; one further on is not in the alphabet and is
    // copied as it is.
    if (!name.empty() && name[0] == u'!') {
        out.push_back(kTableMark);
        i = 1;
    }
    while (i < name.size()) {
        const int first = indexOf(name[i]);
        if (first < 0) {
            out.push_back(name[i++]);
            continue;
        }
        const int second = i + 1 < name.size() ? indexOf(name[i + 1]) : -1;
        if (second >= 0) {
            // The first character goes in the low six bits. "AB" has codes 10 and 11, giving
            // 0x3800 + 10 + (11 << 6) = 0x3ACA.
            out.push_back(static_cast<char16_t>(kPairs + first + (second << 6)));
            i += 2;
        } else {
            out.push_back(static_cast<char16_t>(kSingles + first));
            i += 1;
        }
    }
    return out;
}

} // namespace

bool isInstallerDatabase(const uint8_t *classId) {
    // {000C1082-...} transform, {000C1084-...} database and merge module,
    // {000C1086-...} patch, all ending C000-000000000046.
    static const uint8_t kTail[14] = {0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    return (classId[0] == 0x82 || classId[0] == 0x84 || classId[0] == 0x86) && classId[1] == 0x10 &&
           std::memcmp(classId + 2, kTail, sizeof kTail) == 0;
}

bool decodeMsiName(const std::u16string &units, std::string *name) {
    bool any = false;
    for (const char16_t u : units)
        any = any || encoded(u);
    if (!any)
        return false;
    const std::u16string decoded = decodeUnits(units);
    // Pairs are formed greedily from the left, so 0x480A 0x480B decodes to "AB" but would encode
    // as the one unit 0x3ACA; decoding it would lose the stored form.
    if (encodeUnits(decoded) != units)
        return false; // not as the installer encodes: kept as it is
    *name = unitsToName(reinterpret_cast<const uint16_t *>(decoded.data()), decoded.size());
    return true;
}

std::u16string encodeMsiName(const std::string &name) {
    return encodeUnits(nameToUnits(name));
}

} // namespace kv::cli
