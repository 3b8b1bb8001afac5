// qelOpenStream and qelCloseStream, and the dispatcher that turns calls on a
// stream's callback handle into docRead, docSeek and docClose on its inner
// handle.
#include "storage/stream.h"
#include "storage/reasons.h"

#include "port/last_reason.h"
#include "storage/document.h"
#include "storage/writer.h"

#include <kuvet/memory.h>
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kv::storage {

namespace {

// The cookie is a memory handle, not a pointer, so the block is locked to read the inner handle
// out of it. A block that cannot be locked gives 0.
uintptr_t innerOf(intptr_t cookie) {
    const auto *cell = static_cast<const uintptr_t *>(GlobalLock(static_cast<uintptr_t>(cookie)));
    return cell != nullptr ? *cell : 0;
}

} // namespace

// The block starts zeroed, so innerOf reads 0 from a cell that was never filled. A failed
// allocation comes back as cookie 0.
uintptr_t docMakeCookie(uintptr_t inner) {
    const uintptr_t cookie = GlobalAlloc(GHND, sizeof(uintptr_t));
    if (auto *cell = static_cast<uintptr_t *>(GlobalLock(cookie)))
        *cell = inner;
    return cookie;
}

// What a and b mean depends on the operation: buffer address and byte count for reads and writes,
// address of a 32-bit offset and origin for a seek.
intptr_t docDispatch(intptr_t cookie, int32_t operation, intptr_t a, intptr_t b) {
    if (cookie == 0)
        return operation == QEL_IO_OPEN ? 0 : -1;
    switch (operation) {
    case QEL_IO_OPEN:
        return cookie;
    case QEL_IO_READ:
        // The count is judged as a signed 32-bit value, so 0x80000000 counts as negative and moves
        // nothing.
        if (static_cast<int32_t>(b) <= 0)
            return 0;
        return docRead(innerOf(cookie), reinterpret_cast<void *>(a), static_cast<uint32_t>(b));
    case QEL_IO_WRITE: {
        // Only a created stream takes data (storage/write.cpp); an opened one
        // takes none.
        const uintptr_t inner = innerOf(cookie);
        const QELSTREAM *s = io::lockStream(inner);
        if (s == nullptr || !isCreatedStream(*s) || static_cast<int32_t>(b) <= 0)
            return 0;
        return docWrite(inner, reinterpret_cast<const void *>(a), static_cast<uint32_t>(b));
    }
    case QEL_IO_SEEK:
        if (a == 0)
            return -1;
        // The offset is only read through the pointer; the new position travels back as the
        // result.
        return docSeek(innerOf(cookie), *reinterpret_cast<const int32_t *>(a),
                       static_cast<int32_t>(b));
    case QEL_IO_CLOSE: {
        // The inner handle must be closed before the cookie block is freed, because innerOf reads
        // it from that block.
        const int32_t result = docClose(innerOf(cookie));
        GlobalFree(static_cast<uintptr_t>(cookie));
        return result;
    }
    default:
        return -1;
    }
}

QELSTREAM *lockOpenedStorage(uintptr_t handle) {
    QELSTREAM *s = io::lockStream(handle);
    if (s != nullptr && isOpenedStorage(*s))
        return s;
    failBecause(StorageReason::kNotAnOpenedStorage);
    return nullptr;
}

// There is no file name: the cookie goes in as the source. On failure the cookie still belongs to
// the caller.
uintptr_t openCallbackHandle(uintptr_t cookie, uint32_t mode) {
    QELOPENSTRUCT descriptor{};
    descriptor.source = static_cast<intptr_t>(cookie);
    descriptor.ioProc = docDispatch;
    return qelOpen(nullptr, &descriptor, mode);
}

bool isDocumentStream(uintptr_t handle) {
    const QELSTREAM *s = io::lockStream(handle);
    return s != nullptr && s->ioProc == docDispatch;
}

// The procedure is checked before the cookie is used, since only a docDispatch stream's cookie is
// known to be a block with an inner handle.
uintptr_t innerHandleOf(uintptr_t handle) {
    const QELSTREAM *s = io::lockStream(handle);
    return s != nullptr && s->ioProc == docDispatch ? innerOf(s->ioCookie) : 0;
}

// The entry's size and streamStart must already be filled in, as the chain is followed from them.
bool attachStreamChain(uintptr_t inner, const char *name, StreamReach reach) {
    QELSTREAM *s = io::lockStream(inner);
    auto *chain = static_cast<StreamChain *>(std::calloc(1, sizeof(StreamChain)));
    if (chain == nullptr) {
        return failBecause(StorageReason::kNoRoomForStreamChain);
    }
    chain->size = takenEntrySize(*s);
    chain->whole = reach == StreamReach::kWhole;
    chain->small = isSmallStream(chain->size);
    const uint32_t unit = chain->small ? kMiniSectorSize : documentOf(*s)->geometry.sectorSize;
    // Rounds up to whole units without a sum that could overflow: 1000 bytes in 64-byte units give
    // 15 and a remainder of 40, so 16.
    const uint64_t needed = chain->size / unit + (chain->size % unit != 0);
    chain->needed = needed;
    std::snprintf(chain->name, sizeof chain->name, "%s", name);
    const Table table = chain->small ? miniFatOf(*s) : fatOf(*s);
    // Only lack of memory fails here. A chain that stops early is kept, and docRead later explains
    // the short read by comparing its count with needed.
    if (followChain(table, s->streamStart, needed, &chain->chain) == ChainStop::kNoMemory) {
        releaseChain(&chain->chain);
        std::free(chain);
        return false;
    }
    // Set only on success, so releaseInner never meets a chain block already freed above.
    s->docChain = chain;
    return true;
}

void releaseInner(uintptr_t inner) {
    QELSTREAM *s = io::lockStream(inner);
    if (s == nullptr)
        return;
    // The chain goes first, while the record that points to it can still be used.
    if (auto *chain = static_cast<StreamChain *>(s->docChain)) {
        releaseChain(&chain->chain);
        std::free(chain);
        s->docChain = nullptr;
    }
    releaseCopy(inner);
}

uintptr_t openDocumentStream(uintptr_t storage, StreamLocator locate, const void *key,
                             const char *name, StreamReach reach) {
    kv::ReasonScope scope;
    QELSTREAM *parent = lockOpenedStorage(storage);
    if (parent == nullptr)
        return 0;
    const uintptr_t inner = copyHandle(*parent);
    QELSTREAM *s = io::lockStream(inner);
    if (s == nullptr)
        return 0;
    // The record begins as a copy of the storage's, so the stream's own fields start over before
    // the entry is located.
    s->bufPos = 0;
    s->isStream = 1;
    s->ownsTables = 0;
    s->docPos = 0;
    s->docCookie = 0;
    // The order matters: attachStreamChain uses what locate has filled in, and is skipped when the
    // entry is not found.
    if (!locate(inner, key) || !attachStreamChain(inner, name, reach)) {
        releaseInner(inner);
        return 0;
    }
    s->docCookie = docMakeCookie(inner);
    // A missing cookie and a failed open share one cleanup. On success the callback handle owns
    // both cookie and inner handle, and closing it ends them.
    const uintptr_t handle = s->docCookie != 0 ? openCallbackHandle(s->docCookie, 0) : 0;
    if (handle == 0) {
        GlobalFree(s->docCookie);
        releaseInner(inner);
    }
    return scope.handle(handle);
}

} // namespace kv::storage

extern "C" uintptr_t qelOpenStream(uintptr_t storage, const char *name) {
    using namespace kv::storage;
    // The name serves twice: as the search key, where null is passed on, and as the label in
    // reasons, where null becomes an empty string.
    return openDocumentStream(
        storage,
        [](uintptr_t inner, const void *key) {
            const auto *wanted = static_cast<const char *>(key);
            if (docFindEntry(inner, wanted, kTypeStream) == kFound)
                return true;
            return failBecause(StorageReason::kNoStreamNamed,
                               wanted != nullptr ? wanted : "(null)");
        },
        name, name != nullptr ? name : "");
}

extern "C" void qelCloseStream(uintptr_t handle) {
    // Only a stream of a document: any other handle is its owner's to close.
    if (kv::storage::isDocumentStream(handle))
        qelClose(handle);
}
