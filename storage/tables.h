// Loading the allocation tables of an opened document: the DIFAT (the list of
// FAT sectors), the FAT and the MiniFAT.
//
// Each table is a qelPtrGlobalAlloc block of 32-bit entries in host order
// (the writer grows them with qelPtrGlobalReAlloc), so a table's entry count
// is always its block size / 4 (tableOf).  The header's counts must have
// passed checkHeaderCounts before these are called: they size the blocks.
#ifndef KUVET_STORAGE_TABLES_H
#define KUVET_STORAGE_TABLES_H

#include "storage/chain.h"
#include "storage/record_encoding.h"
#include "storage/records.h"
#include "storage/source.h"

namespace kv::storage {

// The FAT sector numbers, dwFatSectorCount of them: the header's first 109,
// then the DIFAT sectors' chain.  Entries the file does not deliver (a DIFAT
// chain that ends early, leaves the file or loops) are kFreeSect.  Null only
// without memory.
uint32_t *docLoadDifat(const ByteSource &source, SectorGeometry geometry, const DOCHEADER &header,
                       uint64_t fileSectors);

// fatSectors sectors of entries read from the sectors the DIFAT lists.  A FAT
// sector that the file does not hold (wholly or in part past its end, as in
// documents cut short by some writers) reads as free entries; only a first
// FAT sector that delivers nothing fails the load (null).
uint32_t *docLoadFat(const ByteSource &source, SectorGeometry geometry, const uint32_t *difat,
                     uint32_t fatSectors);

// miniFatSectors sectors of entries from the chain of MiniFAT sectors in the FAT.
// Null when there are none, or the first cannot be read: the document then
// has no MiniFAT, and small streams read nothing.  Sectors past a damaged
// chain read as free entries.  Memory running out is no damage: it sets
// *outOfMemory (when given), and the caller must not go on without the table.
uint32_t *docLoadMiniFat(const ByteSource &source, SectorGeometry geometry, Table fat,
                         uint32_t firstSector, uint32_t miniFatSectors,
                         bool *outOfMemory = nullptr);

// The entries of a table block (null gives an empty table).
Table tableOf(const uint32_t *entries);

// Reads one table sector into its entries; whatever the file does not
// deliver stays as it was.  Returns the bytes delivered.
size_t readTableSector(const ByteSource &source, SectorGeometry geometry, uint32_t sector,
                       uint32_t *entries);

// A table block of sectors × entriesPerSector free entries, or null without
// memory (or when that passes what a block can hold).
uint32_t *allocFreeTable(uint32_t sectors, uint32_t entriesPerSector);

// The pointer-sized cell through which every handle of a document reaches a
// table block, holding table; null without memory (table is then the
// caller's still).
uint32_t **newTableCell(uint32_t *table);
// Frees the cell and the table block in it; null frees nothing.
void freeTableCell(uint32_t **cell);

} // namespace kv::storage

#endif
