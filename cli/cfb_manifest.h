// The record kuvet cfb unpack leaves at the top of DIR for kuvet cfb pack:
// what a document's entries hold besides their names and bytes (class id,
// state bits, creation and modification times), and the order of their
// directory entries.
//
// It is a text file named "%kuvet-manifest": a '%' followed by a letter is
// no escape, so no entry ever unpacks under that name, and an entry whose
// name reads "%kuvet-manifest" unpacks as "%25kuvet-manifest".  Unpack
// writes it only when some entry holds what pack would not write by itself
// (pack writes the library's class ids of the root and of storages, zero
// for streams, no state bits and no times), so a folder packed and
// unpacked again comes back without one.  Lines, fields separated by tabs:
//   kuvet cfb manifest 1
//   root    CLSID  STATEBITS  CREATED  MODIFIED
//   storage PATH   CLSID  STATEBITS  CREATED  MODIFIED
//   stream  PATH   CLSID  STATEBITS  CREATED  MODIFIED  [msi-name]
// PATH as kuvet cfb ls shows it (msi-name: the installer's encoded name,
// decoded there, which pack encodes again), CLSID in its braced-less text form, state
// bits in hex (0x...), times as FILETIMEs in decimal; entries in the order
// of their directory entry numbers.  Lines starting with '#' are comments.
#ifndef KUVET_CLI_CFB_MANIFEST_H
#define KUVET_CLI_CFB_MANIFEST_H

#include <kuvet/storage.h>

#include <map>
#include <string>
#include <vector>

namespace kv::cli {

inline constexpr char kManifestName[] = "%kuvet-manifest";

struct ManifestEntry {
    std::string path; // escaped, '/' between names
    bool storage = false;
    QELENTRYMETA meta{};
    bool msiName = false;
};

struct Manifest {
    QELENTRYMETA root{};
    std::vector<ManifestEntry> entries; // in directory order
    // The place of each path in entries.
    std::map<std::string, size_t> byPath() const;
};

// What pack writes for an entry when no manifest says otherwise.
QELENTRYMETA defaultMeta(bool root, bool storage);
bool sameMeta(const QELENTRYMETA &a, const QELENTRYMETA &b);

// The class id as text (8-4-4-4-12 hex digits, as stored little-endian in
// its first three fields), and back.
std::string clsidText(const uint8_t *clsid);
bool parseClsid(const std::string &text, uint8_t *clsid);

std::string formatManifest(const Manifest &manifest);
// False with error saying which line is wrong.
bool parseManifest(const std::string &text, Manifest *manifest, std::string &error);

} // namespace kv::cli

#endif
