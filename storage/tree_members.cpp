/*
 * Answers whether an entry belongs to a sibling tree, from a sorted list when one is kept and by a
 * fresh walk otherwise. The caller's set holds one record per start entry, including trees that
 * could not be indexed, so indexing is tried once per tree. The lists share one budget of entries,
 * which each new list reduces.
 */
#include "storage/tree_members.h"

#include "storage/directory.h"
#include "storage/grow_array.h"

#include <algorithm>
#include <cstdlib>

namespace kv::storage {

namespace {

struct Collector {
    uint32_t *entries;
    size_t count;
    size_t capacity;
    size_t room;
    bool failed;
};

int collect(void *context, uint32_t index, const uint8_t *) {
    auto *c = static_cast<Collector *>(context);
    // The limit is tested before growing; with room 0 the first entry already fails the
    // collection.
    if (c->count == c->room ||
        (c->count == c->capacity && !growArray(&c->entries, &c->capacity, 64))) {
        c->failed = true; // too large to keep, or no memory: walked instead
        return 1;
    }
    c->entries[c->count++] = index;
    return 0;
}

TreeMembers build(const Directory &directory, uint32_t start, size_t room) {
    Collector c{nullptr, 0, 0, room < kMaxIndexedTree ? room : kMaxIndexedTree, false};
    const int32_t visits =
        walkSiblings(directory, start, WalkOrder::kPreOrder, collect, &c, WalkReach::kEverything);
    // A partial list is dropped, since a number missing from it would pass for a non-member.
    if (visits < 0 || c.failed) {
        std::free(c.entries);
        return TreeMembers{start, nullptr, 0, false};
    }
    std::sort(c.entries, c.entries + c.count);
    return TreeMembers{start, c.entries, c.count, true};
}

struct Finder {
    uint32_t wanted;
    bool found;
};

int find(void *context, uint32_t index, const uint8_t *) {
    auto *f = static_cast<Finder *>(context);
    f->found = index == f->wanted;
    return f->found ? 1 : 0;
}

Membership walkFor(const Directory &directory, uint32_t start, uint32_t entry) {
    Finder f{entry, false};
    if (walkSiblings(directory, start, WalkOrder::kPreOrder, find, &f, WalkReach::kEverything) < 0)
        return Membership::kNoMemory;
    return f.found ? Membership::kMember : Membership::kNotMember;
}

// The result points into the growable array, so it holds only until a later call adds a tree. Null
// means the array could not grow.
const TreeMembers *treeFor(TreeMemberSets *sets, const Directory &directory, uint32_t start) {
    for (size_t i = 0; i < sets->count; ++i)
        if (sets->trees[i].start == start)
            return &sets->trees[i];
    if (sets->count == sets->capacity && !growArray(&sets->trees, &sets->capacity, 8))
        return nullptr;
    TreeMembers &tree = sets->trees[sets->count++];
    // The subtraction cannot wrap: build keeps at most the room it is given, and a failed build
    // counts 0 entries.
    tree = build(directory, start, kMaxIndexedEntries - sets->entries);
    sets->entries += tree.count;
    return &tree;
}

} // namespace

Membership treeHolds(TreeMemberSets *sets, const Directory &directory, uint32_t start,
                     uint32_t entry) {
    const TreeMembers *tree = sets != nullptr ? treeFor(sets, directory, start) : nullptr;
    // Without a set, a record or a kept list the answer still comes, at the cost of a walk.
    if (tree == nullptr || !tree->kept)
        return walkFor(directory, start, entry);
    return std::binary_search(tree->entries, tree->entries + tree->count, entry)
               ? Membership::kMember
               : Membership::kNotMember;
}

void releaseTreeMembers(TreeMemberSets *sets) {
    for (size_t i = 0; i < sets->count; ++i)
        std::free(sets->trees[i].entries);
    std::free(sets->trees);
    *sets = TreeMemberSets{};
}

} // namespace kv::storage
