// qelGetSect and qelGetEndSect over a document's FAT or MiniFAT block.  The
// tables are blocks of the memory layer, so their size bounds every step.
#include "storage/chain.h"
#include "storage/records.h"
#include "storage/tables.h"

#include <kuvet/storage.h>

extern "C" uint32_t qelGetSect(uint32_t start, uint32_t offset, uint32_t unit,
                               const uint32_t *table) {
    using namespace kv::storage;
    if (unit == 0)
        return kEndOfChain;
    return chainSectorAt(tableOf(table), start, offset / unit);
}

extern "C" uint32_t qelGetEndSect(uint32_t start, const uint32_t *table) {
    return kv::storage::chainLastSector(kv::storage::tableOf(table), start);
}
