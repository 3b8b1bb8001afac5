// The folder kuvet cfb pack reads: the tree of storages and streams it
// becomes, and the checks of every name in it.  Names that a document cannot
// hold as they are (too long, two that the case-blind directory search
// cannot tell apart, a file name that would unpack as another) are all
// reported: no name is ever changed silently.
#ifndef KUVET_CLI_CFB_PACK_SCAN_H
#define KUVET_CLI_CFB_PACK_SCAN_H

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::cli {

inline constexpr uint64_t kMaxPackBytes = 0x7FFFFFFF; // documents stay below 2 GB

struct PackItem {
    std::string fileName; // in the folder
    std::string name;     // the entry's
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
    uint64_t bytes = 0;                // a bound on the document's size
};

// Reads the folder `path` into root's children, all the way down.
PackScan scanPackFolder(const std::string &path, PackItem *root);

} // namespace kv::cli

#endif
