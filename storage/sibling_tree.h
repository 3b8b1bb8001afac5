// The sibling tree of a created storage: every new entry is hung in as a
// leaf, ordered as treeOrder orders names (length, then the simple
// uppercase of each UTF-16 unit, then the units themselves).  The tree is
// never rebalanced.
#ifndef KUVET_STORAGE_SIBLING_TREE_H
#define KUVET_STORAGE_SIBLING_TREE_H

#include "storage/entry_table.h"
#include "storage/records.h"

#include <cstddef>

namespace kv::storage {

// The UTF-16 units of a writer's entry (see DIRENTRY): their number, at
// most 31; units holds 32.
size_t writerNameUnits(const DIRENTRY &entry, uint16_t *units);

// Negative when a sorts before b, positive after, 0 for names of exactly
// the same units (which one storage cannot hold twice).
int compareEntryNames(const DIRENTRY &a, const DIRENTRY &b);

// True when the storage parent already holds an entry whose name has
// exactly candidate's units.
bool siblingNameTaken(const EntryTable &entries, uint32_t parent, const DIRENTRY &candidate);

// Hangs entry newIndex into the tree under entry parent: as its child when it
// has none, otherwise at the first missing link on the way down.  The entry
// must not clash with a sibling (siblingNameTaken); it is then linked and
// true returned, otherwise nothing changes and false is returned.
bool linkEntry(const EntryTable &entries, uint32_t newIndex, uint32_t parent);

} // namespace kv::storage

#endif
