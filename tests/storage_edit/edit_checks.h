// Checks of edited documents: the independent readers (strict olefile, gsf,
// 7-Zip, libolecf) against a model tree, and the search of every entry in
// name order (tests/storage_write/tree_order_check.py).
#ifndef KUVET_TESTS_STORAGE_EDIT_EDIT_CHECKS_H
#define KUVET_TESTS_STORAGE_EDIT_EDIT_CHECKS_H

#include "storage_write/writer_fixture.h"

#include <string>
#include <vector>

namespace kv::test {

std::string editWorkPath(const std::string &name);

// The readers installed here, by the name peer_check.py takes.
const std::vector<std::string> &installedPeers();

// What peer_check.py TOOL says of file against the tree (written to a
// folder first): "OK" when they agree.
std::string peerCheck(const std::string &tool, const std::string &file, const Node &tree);

// What tree_order_check.py says: "OK" when every entry is found.
std::string treeOrderCheck(const std::string &file);

// The model's node at a '/'-separated path (nullptr when absent), and its parent.
Node *findNode(Node &root, const std::string &path, Node **parent = nullptr);

} // namespace kv::test

#endif
