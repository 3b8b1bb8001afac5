// qelCloseStorage for storages of an opened document: nothing is written,
// only memory is released.
#include "storage/document.h"
#include "storage/writer.h"

#include <kuvet/storage.h>

extern "C" int32_t qelCloseStorage(uintptr_t handle) {
    using namespace kv::storage;
    QELSTREAM *s = kv::io::lockStream(handle);
    // A created document's root commits (storage/commit.cpp).
    if (s != nullptr && isCreatedStorage(*s))
        return closeCreatedStorage(handle);
    // Anything but a storage (a container, a stream) is left alone, so a
    // caller's mix-up cannot close a handle behind its owner's back.
    if (s == nullptr || !isOpenedStorage(*s))
        return -1;
    if (s->ownsTables)
        releaseDocument(*s);
    releaseCopy(handle);
    return 0;
}
