// The directory: 128-byte entries in a chain of sectors, four to a sector,
// and the walk over the sibling tree that hangs from a storage's child link.
//
// The walk keeps its own stack (writers hang a storage's children as one
// long chain of right siblings, thousands deep) and visits every entry at
// most once, so sibling links that loop cannot make it run on.
#ifndef KUVET_STORAGE_DIRECTORY_H
#define KUVET_STORAGE_DIRECTORY_H

#include "storage/name_index.h"
#include "storage/record_encoding.h"
#include "storage/records.h"
#include "storage/source.h"

namespace kv::storage {

// Directory sectors kept in memory once read: every search walks the
// sibling tree, and sibling entries lie anywhere in the directory, so
// reading them from the container each time would refill a stream window
// per entry.  Only the first kCachedDirBytes of sectors are kept (some
// 65,000 entries, far more than real documents hold); the rest of a larger
// directory is read when needed.
inline constexpr size_t kCachedDirBytes = size_t{8} << 20;

struct DirectoryCache {
    uint8_t **sectors; // null until the first sector is kept; entries null until read
    size_t count;
};
void releaseDirectoryCache(DirectoryCache *cache);

struct Directory {
    ByteSource source;
    const uint32_t *sectors; // the directory chain, followed once
    size_t sectorCount;
    DirectoryCache *cache; // may be null
    NameIndexes *names;    // may be null: every search walks
    SectorGeometry geometry;
    size_t entryCount() const { return sectorCount * geometry.dirEntriesPerSector(); }
};

// The geometry.dirEntryReadSize() bytes of entry index, from the cache or
// read into scratch; null when it lies outside the directory or the file
// does not deliver it.
const uint8_t *dirEntryBytes(const Directory &directory, uint32_t index,
                             uint8_t (&scratch)[kDirEntrySize]);

// Reads entry number index; false when it lies outside the directory or the
// file does not deliver it.
bool readDirEntry(const Directory &directory, uint32_t index, DIRENTRY *entry);

// An entry whose name length field is above 64 is never matched, and the
// entries below it in the tree are not reached through it.
inline bool nameLengthValid(const DIRENTRY &entry) {
    return entry.wNameLength <= kNameFieldSize;
}
inline bool nameLengthValid(const uint8_t *raw) {
    return le16(raw + 64) <= kNameFieldSize;
}
// An entry the search takes.  (In version 4 a size's high half is part of
// the size, whatever it holds; version 3 never looks at it.)
inline bool entrySound(SectorGeometry, const uint8_t *raw) {
    return nameLengthValid(raw);
}

// An entry the directory cannot describe: one the search does not take
// (entrySound), a name length odd or 0 for a used entry, or an object type
// outside 0-5.  Zero-length streams are sound whatever their start.
inline bool entryDamaged(SectorGeometry geometry, const uint8_t *raw) {
    const uint16_t length = le16(raw + 64);
    const uint8_t type = raw[66];
    if (!entrySound(geometry, raw) || type > kTypeRoot)
        return true;
    return type != kTypeUnused && (length == 0 || length % 2 != 0);
}

enum class WalkOrder {
    kPreOrder, // the entry, its left subtree, its right subtree (the search's order)
    kInOrder,  // left subtree, entry, right subtree (sorted order in a sound tree)
};

// Called once per entry reached, with its bytes as stored (decodeDirEntry
// decodes them), or null for a broken link (kEverythingAndBrokenLinks); a
// non-zero result stops the walk.
using EntryVisitor = int (*)(void *context, uint32_t index, const uint8_t *raw);

// What a walk reaches: the search's rule stops at an entry whose name
// length cannot be right (neither it nor what hangs below it is met);
// kEverything goes through every entry; kEverythingAndBrokenLinks also
// visits, with null bytes, each number a link gives that names no entry the
// directory delivers (outside it, or past the end of the file), so that a
// listing can report the link as damage.
enum class WalkReach { kNamed, kEverything, kEverythingAndBrokenLinks };

// Walks the sibling tree from entry start.  Returns the number of entries
// visited (the one that stopped the walk included), or -1 without memory.
int32_t walkSiblings(const Directory &directory, uint32_t start, WalkOrder order,
                     EntryVisitor visit, void *context, WalkReach reach = WalkReach::kNamed);

enum SearchResult : int32_t { kFound = 0, kNotFound = 1 };

// The search by name among the entries of one sibling tree (case-blind, any
// object type); with type kTypeRoot an entry of object type 5 matches too.
// On success *index and *entry hold the entry found; otherwise *entry is
// cleared.
int32_t docSearchDir(const Directory &directory, const char *name, uint32_t *index, DIRENTRY *entry,
                     int32_t type);

} // namespace kv::storage

#endif
