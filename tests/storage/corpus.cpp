/*
 * Turns the corpus manifest into expected trees and reads the same documents through the library
 * into trees of the same shape, so that a test can compare the two. loadCfbCorpus gives the
 * expected side, readTree the actual one, and compareTrees reports the differences as text. Both
 * sides key an entry by its list of names. The manifest's names must be narrowed as the library
 * narrows them, or the keys would not meet.
 */
#include "storage/corpus.h"

#include <nettle/sha2.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kv::test {

namespace {

// A manifest name (Unicode text, UTF-8 here) narrowed the way the library
// narrows UTF-16 names: the low byte of each code unit.
std::string narrow(const std::string &utf8) {
    // U+03A9 arrives as CE A9: 0xCE & 0x1F is 0x0E, shifted by 6 and joined with 0x29 gives 0x3A9,
    // and 0xA9 is kept. U+00A9 narrows to the same byte.
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t c = static_cast<uint8_t>(utf8[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            len = 2;
        }
        // The second bound keeps a sequence cut off by the end of the string from reading past it.
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        out.push_back(static_cast<char>(cp & 0xFF));
        i += len;
    }
    return out;
}

// Splits first and narrows each part afterwards: U+012F narrows to 0x2F, a '/', which would
// otherwise break its name in two. An empty path gives an empty list.
std::vector<std::string> splitPath(const std::string &path, bool narrowed = true) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '/'))
        parts.push_back(narrowed ? narrow(part) : part);
    return parts;
}

// For messages only: bytes outside printable ASCII become %XX, so a leading 0x05 shows as %05.
std::string joined(const std::vector<std::string> &path) {
    std::string out;
    for (const std::string &p : path) {
        if (!out.empty())
            out += '/';
        for (char c : p) {
            const uint8_t u = static_cast<uint8_t>(c);
            if (u < 0x20 || u >= 0x7F) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "%%%02X", u);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// Depth first, with one path vector shared by all levels: each entry pushes its name and must pop
// it before the next sibling. *complete is only ever cleared here, and the walk goes on after a
// failure.
void readInto(uintptr_t storage, std::vector<std::string> &path, Tree &tree, bool *complete) {
    for (const Listed &e : listStorage(storage)) {
        path.push_back(e.name);
        TreeEntry t{path, e.type != QEL_STGTY_STREAM, 0, ""};
        if (e.type == QEL_STGTY_STREAM) {
            const uintptr_t s = qelOpenStream(storage, e.name.c_str());
            if (s == 0) {
                *complete = false;
            } else {
                const Bytes bytes = readAll(s, 4096);
                t.size = static_cast<uint32_t>(bytes.size());
                t.sha256 = sha256Hex(bytes);
                qelCloseStream(s);
            }
            // Recorded even when the stream did not open, with size 0 and an empty hash, so the
            // entry is not reported as missing.
            tree[path] = t;
        } else if (e.type == QEL_STGTY_STORAGE) {
            tree[path] = t;
            const uintptr_t sub = qelOpenStorage(storage, e.name.c_str());
            if (sub == 0) {
                *complete = false;
            } else {
                readInto(sub, path, tree, complete);
                qelCloseStorage(sub);
            }
        }
        path.pop_back();
    }
}

} // namespace

std::string cfbCorpusDir() {
    const std::string dir = std::string(KUVET_SHARED_DIR) + "/corpus/cfb";
    std::ifstream probe(dir + "/manifest.json");
    return probe ? dir : std::string();
}

std::vector<CorpusFile> loadCfbCorpus() {
    std::vector<CorpusFile> out;
    const std::string dir = cfbCorpusDir();
    std::ifstream in(dir + "/manifest.json");
    // With exceptions off, malformed JSON comes back as a discarded value, which ends in an empty
    // corpus.
    const nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
    if (manifest.is_discarded())
        return out;
    for (const auto &f : manifest["files"]) {
        CorpusFile c;
        c.name = f["file"].get<std::string>();
        c.file = dir + "/" + c.name;
        const auto &reader = f["project_reader"];
        c.expectOpen = reader["expect"] == "open";
        // "cli" overrides "expect" for the version-4 open; without it both flags agree.
        c.v4Opens = reader.value("cli", reader["expect"].get<std::string>()) == "open";
        c.why = f["project_reader"].value("why", "");
        for (const auto &e : f["entries"]) {
            TreeEntry t;
            t.path = splitPath(e["path"].get<std::string>());
            t.storage = e["type"] == "storage";
            t.size = t.storage ? 0 : e["size"].get<uint32_t>();
            t.sha256 = t.storage ? "" : e["sha256"].get<std::string>();
            c.tree[t.path] = t;
            // The copy keeps the full names. Siblings that narrow alike share one key in tree,
            // where the later one wins, but stay apart in unicodeTree.
            TreeEntry u = t;
            u.path = splitPath(e["path"].get<std::string>(), false);
            c.unicodeTree[u.path] = u;
        }
        out.push_back(c);
    }
    return out;
}

std::string sha256Hex(const Bytes &bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), bytes.data());
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    std::string hex;
    char two[3];
    for (uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

Tree readTree(uintptr_t storage, bool *complete) {
    Tree tree;
    std::vector<std::string> path;
    *complete = true;
    readInto(storage, path, tree, complete);
    return tree;
}

// Two passes: the first finds missing and differing entries, the second those that were not
// expected. A wrong type hides size and hash differences, and storages are compared by type alone.
std::string compareTrees(const Tree &expected, const Tree &actual) {
    std::ostringstream out;
    for (const auto &[path, e] : expected) {
        const auto it = actual.find(path);
        if (it == actual.end()) {
            out << "missing " << joined(path) << "\n";
            continue;
        }
        const TreeEntry &a = it->second;
        if (a.storage != e.storage)
            out << joined(path) << ": a " << (a.storage ? "storage" : "stream") << "\n";
        else if (!e.storage && (a.size != e.size || a.sha256 != e.sha256))
            out << joined(path) << ": " << a.size << " bytes " << a.sha256.substr(0, 12)
                << ", expected " << e.size << " bytes " << e.sha256.substr(0, 12) << "\n";
    }
    for (const auto &[path, a] : actual)
        if (!expected.count(path))
            out << "unexpected " << joined(path) << "\n";
    return out.str();
}

} // namespace kv::test
