/*
 * Answers name lookups from sorted arrays, one for each sibling tree, built when a tree is first
 * searched. A lookup finds or creates the tree's record, and creating it walks the siblings,
 * collects their upper-cased names and sorts them. A tree whose build fails is recorded too, as
 * not kept, so later lookups go straight to the caller's own walk. All records share one budget of
 * keys and live until the indexes are released.
 */
#include "storage/name_index.h"

#include "port/ascii_case.h"
#include "storage/directory.h"
#include "storage/grow_array.h"

#include <cstdlib>
#include <cstring>

namespace kv::storage {

struct NameKey {
    char name[kNameFieldSize / 2 + 1]; // upper-cased
    uint32_t rank;                     // place in the walk's order
    uint32_t index;                    // directory entry number
};

namespace {

struct Collector {
    NameKey *keys;
    size_t count;
    size_t capacity;
    bool failed;
};

// Called by the walk for each entry; a return of 1 ends the walk. The `failed` flag is what tells
// build that the list is incomplete and must not be used.
int collect(void *context, uint32_t index, const uint8_t *raw) {
    auto *c = static_cast<Collector *>(context);
    if (c->count == kMaxIndexedTree) {
        c->failed = true; // too large to keep: stop, the tree is walked instead
        return 1;
    }
    if (c->count == c->capacity && !growArray(&c->keys, &c->capacity, 64)) {
        c->failed = true;
        return 1;
    }
    NameKey &k = c->keys[c->count];
    narrowName(raw, k.name);
    for (char *p = k.name; *p != '\0'; ++p)
        *p = kv::asciiUpper(*p);
    k.rank = static_cast<uint32_t>(c->count);
    k.index = index;
    ++c->count;
    return 0;
}

// qsort does not keep equal elements in order, so the rank has to decide between equal names.
int byNameThenRank(const void *a, const void *b) {
    const auto *x = static_cast<const NameKey *>(a);
    const auto *y = static_cast<const NameKey *>(b);
    const int byName = std::strcmp(x->name, y->name);
    if (byName != 0)
        return byName;
    return x->rank < y->rank ? -1 : x->rank > y->rank ? 1 : 0;
}

// On success the key array passes to the returned index; otherwise it is freed here.
NameIndex build(const Directory &directory, uint32_t start, size_t room) {
    Collector c{nullptr, 0, 0, false};
    const int32_t visits = walkSiblings(directory, start, WalkOrder::kPreOrder, collect, &c);
    if (visits < 0 || c.failed || c.count > room) {
        std::free(c.keys);
        return NameIndex{start, 0, nullptr, false};
    }
    if (c.count > 0)
        std::qsort(c.keys, c.count, sizeof(NameKey), byNameThenRank);
    return NameIndex{start, c.count, c.keys, true};
}

NameIndex *treeFor(NameIndexes *indexes, const Directory &directory, uint32_t start) {
    for (size_t i = 0; i < indexes->count; ++i)
        if (indexes->trees[i].start == start)
            return &indexes->trees[i];
    if (indexes->count == indexes->capacity && !growArray(&indexes->trees, &indexes->capacity, 8))
        return nullptr;
    // Cannot wrap, because build keeps no tree larger than the room it is given. With 200000 keys
    // held, the next tree may have up to 62144.
    const size_t room = kMaxIndexedEntries - indexes->keys;
    // The reference and the pointer returned hold only until a later call grows `trees`, which may
    // move the array.
    NameIndex &tree = indexes->trees[indexes->count++];
    tree = build(directory, start, room);
    indexes->keys += tree.count;
    return &tree;
}

} // namespace

IndexedResult findIndexed(NameIndexes *indexes, const Directory &directory, uint32_t start,
                          const char *name, uint32_t *index) {
    const NameIndex *tree = indexes != nullptr ? treeFor(indexes, directory, start) : nullptr;
    if (tree == nullptr || !tree->kept)
        return IndexedResult::kUnindexed;
    NameKey wanted{};
    const size_t length = std::strlen(name);
    // Also keeps the copy in bounds and leaves room for the terminator, which the zeroed key
    // supplies.
    if (length >= sizeof wanted.name)
        return IndexedResult::kNotFound; // longer than any name an entry holds
    for (size_t i = 0; i < length; ++i)
        wanted.name[i] = kv::asciiUpper(name[i]);
    // The first key of that name: the lowest rank, by the sort.
    size_t low = 0, high = tree->count;
    // Moves `high` down on a match too, so it ends on the first of equals. For A, B, B, C and
    // wanted B, `high` goes 4, 2, 1, then A lifts `low` to 1, the first B.
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (std::strcmp(tree->keys[mid].name, wanted.name) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == tree->count || std::strcmp(tree->keys[low].name, wanted.name) != 0)
        return IndexedResult::kNotFound;
    *index = tree->keys[low].index;
    return IndexedResult::kFound;
}

void releaseNameIndexes(NameIndexes *indexes) {
    for (size_t i = 0; i < indexes->count; ++i)
        std::free(indexes->trees[i].keys);
    std::free(indexes->trees);
    *indexes = NameIndexes{};
}

} // namespace kv::storage
