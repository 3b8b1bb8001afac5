/*
 * Grows the table one fixed-size block at a time as entry numbers rise, and frees it all at the
 * end. Callers reserve indexes in order, since only the first index of a block allocates anything.
 */
#include "storage/entry_table.h"

#include "storage/grow_array.h"

#include <cstdlib>

namespace kv::storage {

namespace {

// Where the single array the entries were held in stopped: below 2 GB.
constexpr uint32_t kMostEntries = 0x7FFFFFF0u / sizeof(DIRENTRY);

} // namespace

bool reserveEntryAt(EntryBlocks *table, uint32_t index) {
    if (index >= kMostEntries)
        return false;
    const uint32_t block = index >> kEntryBlockShift;
    // With 512 entries to a block, index 512 gives 0 here and starts block 1, while 513 finds that
    // block already made.
    if ((index & (kEntriesPerBlock - 1)) != 0)
        return true; // inside a block made before
    if (block >= table->capacity && !growArray(&table->blocks, &table->capacity, 4))
        return false;
    auto *entries = static_cast<DIRENTRY *>(std::malloc(kEntriesPerBlock * sizeof(DIRENTRY)));
    if (entries == nullptr) {
        kv::noteNoMemory(kEntriesPerBlock * sizeof(DIRENTRY));
        return false;
    }
    table->blocks[block] = entries;
    // Counted only once the pointer is stored, so the release loop never reads an unset slot.
    table->made = block + 1;
    return true;
}

void releaseEntryBlocks(EntryBlocks *table) {
    for (size_t i = 0; i < table->made; ++i)
        std::free(table->blocks[i]);
    std::free(table->blocks);
    // Cleared fields make a second release harmless.
    table->blocks = nullptr;
    table->capacity = 0;
    table->made = 0;
}

} // namespace kv::storage
