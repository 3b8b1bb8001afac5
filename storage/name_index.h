// Finding names among the children of a storage without walking the whole
// sibling tree for every name.
//
// Writers hang a storage's children as one long chain, so opening each of a
// storage's N streams by name walks N/2 entries on average: N²/2 in all.
// The first search in a sibling tree therefore walks it once, in the
// search's own order, and keeps every entry it meets sorted by its
// upper-cased 8-bit name and then by that order; later searches are binary
// searches.  The first of equal names is the one the walk meets first, so
// the result is exactly the walk's.
#ifndef KUVET_STORAGE_NAME_INDEX_H
#define KUVET_STORAGE_NAME_INDEX_H

#include <cstddef>
#include <cstdint>

namespace kv::storage {

struct Directory;

// Bounds of what is kept, so a hostile directory costs no more than a walk:
// larger sibling trees, and trees past the document's total, are searched by
// walking as before.
inline constexpr size_t kMaxIndexedTree = 65536;
inline constexpr size_t kMaxIndexedEntries = 262144;

struct NameKey;
struct NameIndex {
    uint32_t start; // the sibling tree's first entry
    size_t count;
    NameKey *keys;
    bool kept; // false for a tree that is searched by walking
};

struct NameIndexes {
    NameIndex *trees;
    size_t count;
    size_t capacity;
    size_t keys; // kept in all trees
};

enum class IndexedResult { kFound, kNotFound, kUnindexed };

// Looks name up among the tree from start; kUnindexed when the tree is not
// (and will not be) kept, or memory ran out: the caller walks instead.
IndexedResult findIndexed(NameIndexes *indexes, const Directory &directory, uint32_t start,
                          const char *name, uint32_t *index);

void releaseNameIndexes(NameIndexes *indexes);

} // namespace kv::storage

#endif
