// The shared corpus of real compound files and the facts its manifest gives,
// and the same facts as this library reads them.
#ifndef KUVET_TESTS_STORAGE_CORPUS_H
#define KUVET_TESTS_STORAGE_CORPUS_H

#include "storage/containers.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv::test {

// One storage or stream: path of 8-bit names (as this library narrows
// them), joined with '/' (a name holding a '/' byte is not split again:
// paths are compared as lists).
struct TreeEntry {
    std::vector<std::string> path;
    bool storage;
    uint32_t size;      // streams
    std::string sha256; // streams, lower-case hex
};
using Tree = std::map<std::vector<std::string>, TreeEntry>;

struct CorpusFile {
    std::string file; // absolute path
    std::string name; // as in the manifest
    bool expectOpen;  // through qelOpenStorage
    bool v4Opens;     // through qelOpenStorageV4, as kuvet cfb opens documents
    std::string why;
    Tree tree;        // names narrowed to 8 bits, as the 8-bit calls give them
    Tree unicodeTree; // names in UTF-8, as the manifest has them
};

std::string cfbCorpusDir(); // empty when the shared corpus is absent
std::vector<CorpusFile> loadCfbCorpus();

std::string sha256Hex(const Bytes &bytes);

// The whole tree below a storage, read through the API: every entry
// enumerated, every storage opened by name, every stream read in 4 KiB
// pieces.  Sets *complete to false when a listed entry does not open.
Tree readTree(uintptr_t storage, bool *complete);

// Readable differences between two trees, empty when they agree.
std::string compareTrees(const Tree &expected, const Tree &actual);

} // namespace kv::test

#endif
