// qelOpenEntry: a storage or stream of an opened storage by its entry
// number, never by a name looked up again.
#include "port/last_reason.h"
#include "storage/document.h"
#include "storage/reasons.h"
#include "storage/stream.h"

#include <kuvet/storage.h>

#include <cstdio>

namespace kv::storage {

namespace {

// The key is the address of the entry number that openEntry holds, so it can be read only while
// that call runs.
bool takeStream(uintptr_t inner, const void *key) {
    const uint32_t entry = *static_cast<const uint32_t *>(key);
    if (docTakeEntry(inner, entry, kTypeStream) == kFound)
        return true;
    return failBecause(StorageReason::kEntryIsNoStream, entry);
}

// Works on a copy of the parent's handle, which docTakeEntry then points at the entry.
uintptr_t openStorageEntry(uintptr_t storage, uint32_t entry) {
    kv::ReasonScope scope;
    QELSTREAM *parent = lockOpenedStorage(storage);
    if (parent == nullptr)
        return 0;
    const uintptr_t handle = copyHandle(*parent);
    QELSTREAM *s = io::lockStream(handle);
    if (s == nullptr)
        return 0;
    // The copy starts out with the parent's fields, and a root owns its tables. Clearing the flag
    // keeps a storage inside the document from counting as their owner.
    s->ownsTables = 0;
    s->isStream = 0;
    if (docTakeEntry(handle, entry, kTypeStorage) != kFound) {
        failBecause(StorageReason::kEntryIsNoStorage, entry);
        // The caller never sees this handle, so it has to be released here.
        releaseCopy(handle);
        return 0;
    }
    return scope.handle(handle);
}

} // namespace

} // namespace kv::storage

namespace kv::storage {

namespace {

uintptr_t openEntry(uintptr_t storage, uint32_t entry, int32_t type, StreamReach reach) {
    if (type == QEL_STGTY_STORAGE)
        return openStorageEntry(storage, entry);
    if (type == QEL_STGTY_STREAM) {
        // The longest text is "#4294967295", 12 bytes with its NUL, so it is never cut short.
        char name[16];
        std::snprintf(name, sizeof name, "#%u", entry);
        return openDocumentStream(storage, takeStream, &entry, name, reach);
    }
    kv::ReasonScope scope;
    failBecause(StorageReason::kTypeIsNoEntryType, static_cast<int>(type));
    return 0;
}

} // namespace

} // namespace kv::storage

extern "C" uintptr_t qelOpenEntry(uintptr_t storage, uint32_t entry, int32_t type) {
    using namespace kv::storage;
    return openEntry(storage, entry, type, StreamReach::kInterface);
}

// Differs from qelOpenEntry only in the reach it gives a stream; a storage opens the same way
// through both.
extern "C" uintptr_t qelOpenEntry64(uintptr_t storage, uint32_t entry, int32_t type) {
    using namespace kv::storage;
    return openEntry(storage, entry, type, StreamReach::kWhole);
}
