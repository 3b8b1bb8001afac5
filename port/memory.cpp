// Movable-memory handles on the ordinary heap.  A block never moves while it
// is allocated, so locking is bookkeeping-free; the layout is shared with
// hosts (see kuvet/memory.h).
#include <kuvet/memory.h>

#include "port/last_reason.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kMaxSize = 0x7FFFFFFFu;
// The first 7 covers moving the data up to a multiple of 8, the second makes the mask in
// GlobalAlloc round up. For size 10 the sum is the header size plus 24, then cut to a multiple of
// 8, which leaves at least the header, 7 and 10 bytes.
constexpr uint64_t kBlockSlack = KUVET_MEMBLOCK_HEADER_SIZE + 7 + 7; // header, padding, rounding

static_assert(offsetof(MEMBLOCKHEADER, lpData) == 16, "block header layout");
static_assert(offsetof(MEMBLOCKHEADER, bOffset) == 24, "block header layout");

MEMBLOCKHEADER *header(uintptr_t handle) {
    return reinterpret_cast<MEMBLOCKHEADER *>(handle);
}

// The message goes to standard error: hosts pipe pictures and streams out
// through standard output, where it would be written into the data.
void reportExhausted(uint64_t blockSize) {
    std::fprintf(stderr,
                 "GlobalAlloc function failed due to insufficient memory: needs %ld bytes "
                 "memory!!\n",
                 static_cast<long>(blockSize));
    kv::noteNoMemory(static_cast<size_t>(blockSize));
}

} // namespace

extern "C" {

uintptr_t GlobalAlloc(uint32_t flags, uint32_t size) {
    kv::ReasonScope scope;
    // Computed in 64 bits, so a size near 2^32 cannot wrap to a small block, and the failure
    // message shows the full figure.
    const uint64_t blockSize = (uint64_t{size} + kBlockSlack) & ~uint64_t{7};
    // The block is zeroed whatever the flags say, and size 0 still gives a real handle.
    void *block = size > kMaxSize ? nullptr : std::calloc(1, blockSize);
    if (block == nullptr) {
        reportExhausted(blockSize);
        return 0;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(block);
    const uintptr_t data = (base + KUVET_MEMBLOCK_HEADER_SIZE + 7) & ~uintptr_t{7};
    MEMBLOCKHEADER *h = header(base);
    h->dwSize = size;
    h->dwFlags = flags;
    h->dwLockCount = 0;
    h->lpData = reinterpret_cast<void *>(data);
    h->bOffset = static_cast<uint8_t>(data - base);
    return base;
}

void *GlobalLock(uintptr_t handle) {
    if (handle == 0)
        return nullptr;
    MEMBLOCKHEADER *h = header(handle);
    const intptr_t distance = reinterpret_cast<intptr_t>(h->lpData) - static_cast<intptr_t>(handle);
    // Stores the distance in the byte just before the data, where GlobalHandle looks for it. If
    // the data starts 32 bytes into the block, handle[31] becomes 32. GlobalAlloc does not write
    // this byte, so a block must be locked once before its pointer can be turned back into a
    // handle.
    if (distance <= 255)
        reinterpret_cast<uint8_t *>(handle)[h->bOffset - 1] = static_cast<uint8_t>(distance);
    return h->lpData;
}

int32_t GlobalUnlock(uintptr_t) {
    return 0;
}

// Always moves to a new block, so old handles and data pointers become invalid on success. On
// failure the old block is untouched, which growBlock in io/window.cpp relies on to keep its
// stream usable. Bytes past the old size are zero.
uintptr_t GlobalReAlloc(uintptr_t handle, uint32_t size, uint32_t flags) {
    if (handle == 0)
        return 0;
    const uintptr_t fresh = GlobalAlloc(flags, size);
    if (fresh == 0)
        return 0;
    const uint32_t oldSize = header(handle)->dwSize;
    std::memcpy(GlobalLock(fresh), GlobalLock(handle), oldSize < size ? oldSize : size);
    GlobalFree(handle);
    return fresh;
}

// Frees the header's own block, so data wrapped by GlobalPointerToHandle stays with its owner.
uintptr_t GlobalFree(uintptr_t handle) {
    std::free(reinterpret_cast<void *>(handle));
    return 0;
}

uintptr_t GlobalHandle(const void *data) {
    if (data == nullptr)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Works only for the start of the data, not for a pointer into its middle, because the byte
    // before it is taken as the distance.
    return reinterpret_cast<uintptr_t>(p - p[-1]);
}

uint32_t GlobalSize(uintptr_t handle) {
    return handle == 0 ? 0 : header(handle)->dwSize;
}

uint32_t GlobalCompact(uint32_t size) {
    return size == 0 ? 65536u : size;
}

// A wrapped handle is a whole header of its own whose back-link byte is its
// last byte, so locking never writes into the outside data.
uintptr_t GlobalPointerToHandle(void *data, uint32_t size) {
    kv::ReasonScope scope;
    void *block = std::calloc(1, KUVET_MEMBLOCK_HEADER_SIZE);
    if (block == nullptr) {
        reportExhausted(KUVET_MEMBLOCK_HEADER_SIZE);
        return 0;
    }
    MEMBLOCKHEADER *h = static_cast<MEMBLOCKHEADER *>(block);
    h->dwSize = size;
    h->lpData = data;
    h->bOffset = KUVET_MEMBLOCK_HEADER_SIZE;
    return reinterpret_cast<uintptr_t>(block);
}

void *qelPtrGlobalAlloc(uint32_t size) {
    if (size == 0)
        return nullptr;
    // A failed allocation passes through as null, since GlobalLock answers null for handle 0.
    return GlobalLock(GlobalAlloc(GHND, size));
}

int32_t qelPtrGlobalFree(void *data) {
    if (data == nullptr)
        return 0;
    const uintptr_t handle = GlobalHandle(data);
    GlobalUnlock(handle);
    GlobalFree(handle);
    return 0;
}

void *qelPtrGlobalReAlloc(void *data, uint32_t size, uint32_t flags) {
    if (data == nullptr)
        return qelPtrGlobalAlloc(size);
    const uintptr_t handle = GlobalHandle(data);
    GlobalUnlock(handle);
    if (size == 0) {
        GlobalFree(handle);
        return nullptr;
    }
    // When this returns null for a non-zero size, the old data is still allocated, so the caller
    // must keep its old pointer until the call succeeds.
    return GlobalLock(GlobalReAlloc(handle, size, flags));
}

uintptr_t qelPtrGlobalHandle(const void *data) {
    return GlobalHandle(data);
}

// Plain heap memory without a header: release it with if_free, not with qelPtrGlobalFree. Size 0
// asks for one byte, so null means only that memory ran out.
void *memalloc(uint32_t size) {
    kv::ReasonScope scope;
    void *block = std::calloc(1, size == 0 ? 1 : size);
    if (block == nullptr)
        kv::noteNoMemory(size);
    return block;
}

// Takes the pointer's address so that it can be set to null, which makes a second call harmless.
int32_t if_free(void **pointer) {
    if (pointer != nullptr && *pointer != nullptr) {
        std::free(*pointer);
        *pointer = nullptr;
    }
    return 0;
}

} // extern "C"
