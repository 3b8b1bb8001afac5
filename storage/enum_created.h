// Listing a storage of a document being created.
#ifndef KUVET_STORAGE_ENUM_CREATED_H
#define KUVET_STORAGE_ENUM_CREATED_H

#include "io/stream_record.h"

#include <kuvet/storage.h>

namespace kv::storage {

// qelEnumStorage for a created storage (root or sub-storage): its entries in
// creation order with their sizes so far; -1 without memory.
int32_t enumCreatedStorage(const io::QELSTREAM &storage, QELENUMPROC visit, void *context);

} // namespace kv::storage

#endif
