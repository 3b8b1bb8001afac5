// qelOpenEntry: a storage or stream of an opened storage by its entry
// number, never by a name looked up again.
#include "storage/document.h"
#include "storage/stream.h"

#include <kuvet/storage.h>

namespace kuvet::storage {

namespace {

bool takeStream(uintptr_t inner, const void *key) {
    return docTakeEntry(inner, *static_cast<const uint32_t *>(key), kTypeStream) == kFound;
}

uintptr_t openStorageEntry(uintptr_t storage, uint32_t entry) {
    QELSTREAM *parent = io::lockStream(storage);
    if (parent == nullptr || !isOpenedStorage(*parent))
        return 0;
    const uintptr_t handle = copyHandle(*parent);
    QELSTREAM *s = io::lockStream(handle);
    if (s == nullptr)
        return 0;
    s->ownsTables = 0;
    s->isStream = 0;
    if (docTakeEntry(handle, entry, kTypeStorage) != kFound) {
        releaseCopy(handle);
        return 0;
    }
    return handle;
}

} // namespace

} // namespace kuvet::storage

extern "C" uintptr_t qelOpenEntry(uintptr_t storage, uint32_t entry, int32_t type) {
    using namespace kuvet::storage;
    if (type == QEL_STGTY_STORAGE)
        return openStorageEntry(storage, entry);
    if (type == QEL_STGTY_STREAM)
        return openDocumentStream(storage, takeStream, &entry);
    return 0;
}
