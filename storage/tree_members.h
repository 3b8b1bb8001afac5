// Which entries hang in a storage's sibling tree, for opening entries by
// number without walking the tree for every one (a storage of N streams
// unpacked entry by entry would walk N²/2 entries).  The first question
// about a tree walks it once, through damaged entries as the listing does,
// and keeps its entry numbers sorted; later questions are binary searches.
// Bounded as the name index is: larger trees are walked every time.
#ifndef KUVET_STORAGE_TREE_MEMBERS_H
#define KUVET_STORAGE_TREE_MEMBERS_H

#include <cstddef>
#include <cstdint>

namespace kv::storage {

struct Directory;

struct TreeMembers {
    uint32_t start;    // the sibling tree's first entry
    uint32_t *entries; // sorted
    size_t count;
    bool kept; // false for a tree that is walked every time
};

struct TreeMemberSets {
    TreeMembers *trees;
    size_t count;
    size_t capacity;
    size_t entries; // kept in all trees
};

enum class Membership { kMember, kNotMember, kNoMemory };

// Whether entry hangs in the tree from start.
Membership treeHolds(TreeMemberSets *sets, const Directory &directory, uint32_t start,
                     uint32_t entry);

void releaseTreeMembers(TreeMemberSets *sets);

} // namespace kv::storage

#endif
