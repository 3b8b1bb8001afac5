/*
 * Turns a Manifest into tab-separated text and back, and supplies the metadata that counts as
 * default. formatManifest writes the version line, a comment, the root and then the entries in
 * their vector order; parseManifest reads the same shape line by line and stops at the first line
 * it cannot take. Both directions share one layout of four metadata fields, written by metaFields
 * and read by parseMeta, so a change to one needs the same change in the other. Class ids go
 * through clsidText and parseClsid, which must stay exact inverses.
 */
#include "cli/cfb_manifest.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kv::cli {

namespace {

// Compared as a whole line when reading, so changing this text makes manifests already written
// unreadable.
constexpr char kFirstLine[] = "kuvet cfb manifest 1";

// The root and storage class ids the library writes.
const uint8_t kRootClassId[16] = {0x70, 0xAE, 0x7B, 0xEA, 0x3B, 0xFB, 0xCD, 0x11,
                                  0xA9, 0x03, 0x00, 0xAA, 0x00, 0x51, 0x0E, 0xA3};
const uint8_t kStorageClassId[16] = {0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Each field brings its own leading tab, so the result can follow "root" or a path directly. The
// order is class id, state bits, created, modified, as parseMeta expects.
std::string metaFields(const QELENTRYMETA &m) {
    char out[96];
    std::snprintf(out, sizeof out, "\t0x%08" PRIX32 "\t%" PRIu64 "\t%" PRIu64, m.stateBits,
                  m.creationTime, m.modifiedTime);
    std::string fields = "\t"; // appended: GCC 12's -Wrestrict misreads "\t" + text
    fields += clsidText(m.classId);
    fields += out;
    return fields;
}

// Empty fields are kept, so "a\t\tb" gives three. Even an empty line gives one field, which is why
// callers may read f[0] unchecked.
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
        out.push_back(line.substr(at, tab - at));
    out.push_back(line.substr(at));
    return out;
}

// strtoull by itself would skip a leading blank and accept a sign, turning "-1" into a huge value,
// so these are refused first. *value is set only on success.
bool parseNumber(const std::string &text, int base, uint64_t max, uint64_t *value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    // errno catches values beyond 64 bits, *end catches trailing characters, and max guards the
    // narrower fields: state bits of 0x100000000 exceed UINT32_MAX and are refused.
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *value = v;
    return true;
}

// Reads f[at] to f[at + 3] without checking the size, so the caller must have counted the fields.
// On failure *m may be partly filled.
bool parseMeta(const std::vector<std::string> &f, size_t at, QELENTRYMETA *m) {
    uint64_t state = 0;
    const std::string &bits = f[at + 1];
    if (!parseClsid(f[at], m->classId) || bits.size() < 3 || bits.compare(0, 2, "0x") != 0 ||
        !parseNumber(bits.substr(2), 16, UINT32_MAX, &state) ||
        !parseNumber(f[at + 2], 10, UINT64_MAX, &m->creationTime) ||
        !parseNumber(f[at + 3], 10, UINT64_MAX, &m->modifiedTime))
        return false;
    m->stateBits = static_cast<uint32_t>(state);
    return true;
}

} // namespace

// emplace keeps the first of two entries with the same path. The values are positions in entries,
// so the map goes stale once entries is reordered or has elements removed.
std::map<std::string, size_t> Manifest::byPath() const {
    std::map<std::string, size_t> out;
    for (size_t i = 0; i < entries.size(); ++i)
        out.emplace(entries[i].path, i);
    return out;
}

// root wins when both flags are set; a stream keeps the all-zero metadata.
QELENTRYMETA defaultMeta(bool root, bool storage) {
    QELENTRYMETA m{};
    if (root || storage)
        std::memcpy(m.classId, root ? kRootClassId : kStorageClassId, 16);
    return m;
}

bool sameMeta(const QELENTRYMETA &a, const QELENTRYMETA &b) {
    return std::memcmp(a.classId, b.classId, 16) == 0 && a.stateBits == b.stateBits &&
           a.creationTime == b.creationTime && a.modifiedTime == b.modifiedTime;
}

// The first three fields are stored low byte first, so their bytes are printed backwards: 01 02 03
// 04 becomes 04030201. The last eight bytes are printed as stored.
std::string clsidText(const uint8_t *b) {
    char out[40];
    std::snprintf(out, sizeof out,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

// clsid must have room for 16 bytes and may be partly overwritten when a later digit pair turns
// out bad. Digits of either case are accepted.
bool parseClsid(const std::string &text, uint8_t *clsid) {
    // Where each of the 16 bytes stands in the text.
    static const int kAt[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-')
        return false;
    for (int i = 0; i < 16; ++i) {
        uint64_t v = 0;
        if (!parseNumber(text.substr(static_cast<size_t>(kAt[i]), 2), 16, 0xFF, &v))
            return false;
        clsid[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Paths are written as they are, so they must already be escaped: a raw tab or newline would split
// the line into the wrong fields.
std::string formatManifest(const Manifest &manifest) {
    std::string out = std::string(kFirstLine) + "\n";
    out += "# kuvet cfb unpack kept these for kuvet cfb pack: class id, state bits, creation "
           "and modification time (FILETIME) of each entry, in directory order\n";
    out += "root" + metaFields(manifest.root) + "\n";
    for (const ManifestEntry &e : manifest.entries)
        out += (e.storage ? "storage\t" : "stream\t") + e.path + metaFields(e.meta) +
               (e.msiName ? "\tmsi-name\n" : "\n");
    return out;
}

// *manifest is cleared first and may hold the entries read so far when false is returned, so use
// it only after success.
bool parseManifest(const std::string &text, Manifest *manifest, std::string &error) {
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    bool first = true, root = false;
    *manifest = Manifest{};
    while (std::getline(in, line)) {
        ++number;
        const std::string where = "line " + std::to_string(number);
        if (first) {
            first = false;
            if (line != kFirstLine) {
                error = where + " is not \"" + kFirstLine + "\"";
                return false;
            }
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = fields(line);
        // A second root line, or one with the wrong number of fields, falls through to the entry
        // check below and is refused there.
        if (f[0] == "root" && f.size() == 5 && !root) {
            root = true;
            if (!parseMeta(f, 1, &manifest->root)) {
                error = where + ": the root's class id, state bits or times cannot be read";
                return false;
            }
            continue;
        }
        ManifestEntry e;
        e.storage = f[0] == "storage";
        // A seventh field is allowed only if it reads "msi-name"; otherwise an entry line has
        // exactly six. The size test comes before parseMeta, which then reads fields 2 to 5.
        e.msiName = f.size() == 7 && f[6] == "msi-name";
        if ((!e.storage && f[0] != "stream") || (f.size() != 6 && !e.msiName) || f[1].empty() ||
            !parseMeta(f, 2, &e.meta)) {
            error = where + " is neither a root, a storage nor a stream line";
            return false;
        }
        e.path = f[1];
        manifest->entries.push_back(std::move(e));
    }
    if (!root) {
        // first is still true only if not even one line was read.
        error = first ? "it is empty" : "it has no root line";
        return false;
    }
    return true;
}

} // namespace kv::cli
