// The folder kuvet cfb pack reads: the tree of storages and streams it
// becomes, the checks of every name in it, and the reading again of what
// was scanned.  Names that a document cannot hold as they are (more than 31
// UTF-16 units, not UTF-8, a file name that would unpack as another) are
// all reported: no name is ever changed silently.  Two names that are the
// same name by the format's rule (they differ only in letter case) are both
// packed, and reported.
//
// The copy opens every folder and file relative to its parent's descriptor
// without following a link, and each must be the very file the scan found
// (device and inode), so a file swapped for a link between the scan and the
// copy is refused by name, never packed from where the link leads.  Files
// are read with read() in bounded pieces, never mapped: a file that shrinks
// while it is read is a short read, not a SIGBUS, and one whose size or
// modification time is no longer the scan's is refused ("X changed while it
// was read").
#ifndef KUVET_CLI_CFB_PACK_SCAN_H
#define KUVET_CLI_CFB_PACK_SCAN_H

#include "cli/cfb_document.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::cli {

// Documents of 512-byte sectors, and each of their streams, stay below 2 GB.
inline constexpr uint64_t kMaxPackBytes = 0x7FFFFFFF;
// Data from which a document is written with 4096-byte sectors unless told
// otherwise: past it, the document's own tables and directory could take it
// beyond what 512-byte sectors may address.
inline constexpr uint64_t kLargeSectorsFrom = uint64_t{0x7FFFFFFF} - (uint64_t{64} << 20);

struct PackItem {
    std::string fileName; // in the folder
    std::string name;     // the entry's (WTF-8, cli/cfb_names.h)
    std::u16string units; // the entry's name as the document holds it
    bool folder = false;
    uint64_t size = 0;
    // What the scan found, so that the copy reads that very file.
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    std::vector<PackItem> children; // sorted in the order of a storage's sibling tree
};

struct PackScan {
    std::vector<std::string> problems; // one sentence each; none: the folder can be packed
    std::vector<std::string> warnings; // said, but the folder is packed
    std::string manifest;              // the path of DIR's manifest, "" when it has none
    uint64_t bytes = 0;                // a bound on the document's size
    uint64_t largest = 0;              // the largest file's size
};

// Reads the folder `path` into root's children, all the way down, each
// folder's children sorted by the library's order of names.
PackScan scanPackFolder(const CfbApi &api, const std::string &path, PackItem *root);

// The folder `item` (below the folder open as parent, at `path`), as the
// scan found it; -1 with the sentence in error otherwise.
int openScannedFolder(int parent, const PackItem &item, const std::string &path,
                      std::string &error);

// Feeds the file `item` to put() piece by piece through `buffer`; false
// with the sentence in error when the file is not the one scanned, cannot
// be read or changed, or when put() refuses a piece (then error is left
// to the caller).
bool copyScannedFile(int parent, const PackItem &item, const std::string &path,
                     std::vector<char> &buffer,
                     const std::function<bool(const char *, size_t)> &put, std::string &error);

} // namespace kv::cli

#endif
