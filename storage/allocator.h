// The allocation of sectors in a document's two tables: the FAT (regular
// sectors) and the MiniFAT (the mini stream's 64-byte sectors).
//
// An AllocationTable is one table block (reached through the cell every
// handle of the document shares) and the header count of the table sectors
// that cover it.  It hands out free entries, lowest first, growing the
// table one table sector at a time when none is left; it chains them,
// frees whole chains and takes freed entries again.  Entries past the
// header's count are free (0xFFFFFFFF), like those of a fresh sector.
//
// A document being created hands out the sector at its file's end every
// time (what it frees it retires, never to be taken again), so it is laid
// out as one written front to back.  The allocator also writes its tables
// out, after the rest of such a document: MiniFAT, FAT and DIFAT.
#ifndef KUVET_STORAGE_ALLOCATOR_H
#define KUVET_STORAGE_ALLOCATOR_H

#include "storage/chain.h"
#include "storage/fat_layout.h"
#include "storage/records.h"

#include <cstddef>
#include <cstdint>

namespace kv::storage {

struct AllocationTable {
    uint32_t **cell;           // -> the table block
    uint32_t *sectorCount;     // the header's count of sectors of this table
    uint32_t entriesPerSector; // 32-bit entries in one table sector
    uint32_t *lowestFree;      // no free entry lies below it (kept with the document)

    uint32_t *entries() const { return *cell; }
    uint32_t coveredEntries() const { return *sectorCount * entriesPerSector; }
    Table table() const { return Table{*cell, coveredEntries()}; }
};

// Makes entry index part of the table, growing it sector by sector; false
// when it cannot grow (memory, or a table block past 2 GB).
bool coverEntry(const AllocationTable &t, uint32_t index);

// Sets entry index to value, covering it first; false when it cannot.
bool setEntry(const AllocationTable &t, uint32_t index, uint32_t value);

// The lowest free entry, now marked as the end of a chain; kFreeSect when
// the table cannot grow to hold one.
uint32_t allocateEntry(const AllocationTable &t);

// Allocates one entry and hangs it after *last (kEndOfChain: the chain is
// empty, and *first becomes the new entry).  The new entry, or kFreeSect.
uint32_t extendChain(const AllocationTable &t, uint32_t *first, uint32_t *last);

// Frees every entry of the chain from start (a walk that ends where the
// chain ends, leaves the table or loops); freed entries are handed out
// again, lowest first.  Returns the entries freed.
uint32_t freeChain(const AllocationTable &t, uint32_t start);
// The same walk over any table of count entries (the editor's tables too),
// lowering *lowestFree to the lowest entry freed.
uint32_t freeChainIn(uint32_t *entries, size_t count, uint32_t *lowestFree, uint32_t start);

// The entry allocateEntry would hand out next; nothing is allocated.
uint32_t lowestFreeEntry(const AllocationTable &t);

// Frees the chain as freeChain does, but its entries are not handed out
// again: a document written front to back only appends, and the sectors
// stay in its file as free ones.
uint32_t retireChain(const AllocationTable &t, uint32_t start);

// Grows a table block of sectorCount sectors by one sector of free entries,
// with room to spare so that growth is not a copy every table sector.
bool growTable(uint32_t **cell, uint32_t *sectorCount, uint32_t sectorSize);

// A table of one sector of free entries, in a new cell (freed with
// freeTableCell); null without memory.
uint32_t **newTable(SectorGeometry geometry);

// ---- a created document's allocator and its tables (allocator_write.cpp)

// Where a created document's sectors go: appended one after another.
struct SectorAppender {
    void *context;
    uint32_t (*nextSector)(void *context);             // the sector the next append fills
    bool (*append)(void *context, const void *sector); // one whole sector; false when it did not go
};

struct Allocator {
    AllocationTable fat;
    AllocationTable miniFat;
    SectorGeometry geometry;
};

// Allocates a sector and hangs it after *last (kFreeSect: the chain is
// empty and *first becomes the sector), as extendChain does; the sector must
// be the one the next append fills, or nothing is allocated.  False when it
// is not or the FAT cannot grow.
bool chainNextSector(const Allocator &a, const SectorAppender &out, uint32_t *first,
                     uint32_t *last);

// Where writeTables put the FAT: the header's own DIFAT entries list it.
struct WrittenTables {
    FatLayout layout;
    uint32_t firstFatSector;
};

// Appends the MiniFAT's sectors (header's first MiniFAT sector), then marks
// the FAT's and the DIFAT's own sectors and appends the FAT sectors and the
// DIFAT sectors; the header's counts and first sectors say where they went.
bool writeTables(const Allocator &a, const SectorAppender &out, DOCHEADER *header,
                 WrittenTables *written);

// The FAT sector the header's DIFAT entry i (or the DIFAT's entry i, counted
// on from the header's) lists, or kFreeSect past the FAT's sectors.
uint32_t difatEntry(const WrittenTables &written, uint32_t i);

} // namespace kv::storage

#endif
