// The directory entries of a document being created, held until its commit.
//
// They live in blocks of kEntriesPerBlock that never move once made: adding
// an entry copies none of those before it, and memory grows with the
// entries made (136 bytes each, a block's pages taken as they are filled),
// where one array doubling through a copy held both copies at once at
// every doubling, and half its last one unused.
#ifndef KUVET_STORAGE_ENTRY_TABLE_H
#define KUVET_STORAGE_ENTRY_TABLE_H

#include "storage/records.h"

#include <cstddef>
#include <cstdint>

namespace kv::storage {

// 512 entries (69,632 bytes): below glibc's threshold for mapping a block
// by itself, so blocks come from the heap as the other small allocations do
// (mapped blocks of 1024 made the many callocs of a large pack 2% dearer).
inline constexpr uint32_t kEntryBlockShift = 9;
inline constexpr uint32_t kEntriesPerBlock = uint32_t{1} << kEntryBlockShift;

struct EntryTable {
    DIRENTRY **blocks;

    DIRENTRY &operator[](uint32_t index) const {
        return blocks[index >> kEntryBlockShift][index & (kEntriesPerBlock - 1)];
    }
};

struct EntryBlocks {
    DIRENTRY **blocks; // malloc'd, as is each block
    size_t capacity;   // block pointers the array has room for
    size_t made;       // blocks made
};

// Room for entry `index` (the next one): a new block when it starts one.
// False without memory (the reason set) or past the most entries a document
// takes; nothing changes then.
bool reserveEntryAt(EntryBlocks *table, uint32_t index);

// Frees the blocks and the array.
void releaseEntryBlocks(EntryBlocks *table);

} // namespace kv::storage

#endif
