// The directory: 128-byte entries in a chain of sectors, four to a sector,
// and the walk over the sibling tree that hangs from a storage's child link.
//
// The walk keeps its own stack (writers hang a storage's children as one
// long chain of right siblings, thousands deep) and visits every entry at
// most once, so sibling links that loop cannot make it run on.
#ifndef KUVET_STORAGE_DIRECTORY_H
#define KUVET_STORAGE_DIRECTORY_H

#include "storage/records.h"
#include "storage/source.h"

namespace kuvet::storage {

struct Directory {
    ByteSource source;
    const uint32_t *sectors; // the directory chain, followed once
    size_t sectorCount;
    size_t entryCount() const { return sectorCount * kDirEntriesPerSector; }
};

// Decodes the first kDirEntryReadSize bytes of an entry; the name is
// narrowed to the low byte of each UTF-16 unit its length covers and ends
// with a NUL there (the rest of the name field is zero).
void decodeDirEntry(const uint8_t *raw, DIRENTRY *entry);

// Reads entry number index; false when it lies outside the directory or the
// file does not deliver it.
bool readDirEntry(const Directory &directory, uint32_t index, DIRENTRY *entry);

// An entry whose name length field is above 64 is never matched, and the
// entries below it in the tree are not reached through it.
inline bool nameLengthValid(const DIRENTRY &entry) {
    return entry.wNameLength <= kNameFieldSize;
}

enum class WalkOrder {
    kPreOrder, // the entry, its left subtree, its right subtree (the search's order)
    kInOrder,  // left subtree, entry, right subtree (sorted order in a sound tree)
};

// Called once per entry reached; a non-zero result stops the walk.
using EntryVisitor = int (*)(void *context, uint32_t index, const DIRENTRY &entry);

// Walks the sibling tree from entry start.  Returns the number of entries
// visited (the one that stopped the walk included), or -1 without memory.
int32_t walkSiblings(const Directory &directory, uint32_t start, WalkOrder order,
                     EntryVisitor visit, void *context);

enum SearchResult : int32_t { kFound = 0, kNotFound = 1 };

// The search by name among the entries of one sibling tree (case-blind, any
// object type); with type kTypeRoot an entry of object type 5 matches too.
// On success *index and *entry hold the entry found; otherwise *entry is
// cleared.
int32_t docSearchDir(const Directory &directory, const char *name, uint32_t *index, DIRENTRY *entry,
                     int32_t type);

} // namespace kuvet::storage

#endif
