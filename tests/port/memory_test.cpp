/*
 * Checks blocks of memory that are reached either by handle or by data pointer. A handle is the
 * address of a MEMBLOCKHEADER; the header gives the data address, and the byte just before
 * allocated data gives the distance back, so either one leads to the other. Reallocation returns a
 * new handle, and the old handle and data pointer must not be used after it succeeds. A failed
 * allocation leaves a reason that GetLastReason returns until a later allocation succeeds.
 */
#include <kuvet/memory.h>
#include <kuvet/status.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

TEST(MemoryHandles, AllocatedBlocksHaveTheFixedLayout) {
    for (uint32_t size : {0u, 1u, 10u, 100u, 4095u, 65536u}) {
        SCOPED_TRACE(size);
        const uintptr_t h = GlobalAlloc(GHND, size);
        ASSERT_NE(h, 0u);
        auto *header = reinterpret_cast<MEMBLOCKHEADER *>(h);
        uint8_t *data = static_cast<uint8_t *>(GlobalLock(h));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u);
        EXPECT_EQ(data, header->lpData);
        // The data starts after at least 28 bytes plus 0 to 7 bytes of padding that bring it to a
        // multiple of 8. From an address that is itself a multiple of 8 that makes 32.
        EXPECT_GE(header->bOffset, 28);
        EXPECT_LE(header->bOffset, 35);
        EXPECT_EQ(data - reinterpret_cast<uint8_t *>(h), header->bOffset);
        EXPECT_EQ(data[-1], header->bOffset) << "back-link byte";
        EXPECT_EQ(GlobalSize(h), size);
        EXPECT_EQ(header->dwFlags, uint32_t{GHND});
        // The block was locked above, yet the count is 0: locking only gives the address, and the
        // two unlocks below have nothing to undo.
        EXPECT_EQ(header->dwLockCount, 0u);
        EXPECT_EQ(GlobalHandle(data), h);
        EXPECT_EQ(qelPtrGlobalHandle(data), h);
        for (uint32_t i = 0; i < size; ++i)
            ASSERT_EQ(data[i], 0) << "data is zero-filled";
        EXPECT_EQ(GlobalUnlock(h), 0);
        EXPECT_EQ(GlobalUnlock(h), 0);
        data[size] = 0; // the rounded block always has a byte to spare
        EXPECT_EQ(GlobalFree(h), 0u);
    }
}

TEST(MemoryHandles, ZeroHandlesAndAddressesAreAccepted) {
    EXPECT_EQ(GlobalLock(0), nullptr);
    EXPECT_EQ(GlobalUnlock(0), 0);
    EXPECT_EQ(GlobalSize(0), 0u);
    EXPECT_EQ(GlobalHandle(nullptr), 0u);
    EXPECT_EQ(GlobalFree(0), 0u);
    EXPECT_EQ(GlobalReAlloc(0, 10, 0), 0u);
    EXPECT_EQ(qelPtrGlobalFree(nullptr), 0);
    // Size 0 gives no block here, while GlobalAlloc(GHND, 0) gives a real one. Likewise
    // GlobalReAlloc refuses a zero handle, but qelPtrGlobalReAlloc allocates for a null pointer.
    EXPECT_EQ(qelPtrGlobalAlloc(0), nullptr);
}

TEST(MemoryHandles, ReallocationMovesKeepsContentAndZeroFillsTheTail) {
    uintptr_t h = GlobalAlloc(0, 16);
    std::memcpy(GlobalLock(h), "0123456789abcdef", 16);
    // The steps are grow, same size, shrink, grow. After the shrink to 8 only those 8 bytes
    // survive, so the growth to 3000 must show zeros from byte 8 on and none of the earlier text.
    for (uint32_t size : {64u, 64u, 8u, 3000u}) {
        SCOPED_TRACE(size);
        const uint32_t before = GlobalSize(h);
        // The old content is copied out first, because the old block is gone once the reallocation
        // succeeds.
        std::vector<uint8_t> old(static_cast<uint8_t *>(GlobalLock(h)),
                                 static_cast<uint8_t *>(GlobalLock(h)) + before);
        const uintptr_t next = GlobalReAlloc(h, size, 0);
        ASSERT_NE(next, 0u);
        EXPECT_NE(next, h) << "the block always moves";
        const uint8_t *data = static_cast<uint8_t *>(GlobalLock(next));
        EXPECT_EQ(GlobalHandle(data), next);
        EXPECT_EQ(GlobalSize(next), size);
        const uint32_t kept = before < size ? before : size;
        EXPECT_EQ(std::memcmp(data, old.data(), kept), 0);
        for (uint32_t i = kept; i < size; ++i)
            ASSERT_EQ(data[i], 0);
        h = next;
    }
    GlobalFree(h);
}

TEST(MemoryHandles, ImpossibleSizesFailLikeExhaustedMemory) {
    EXPECT_EQ(GlobalAlloc(GHND, 0x80000000u), 0u);
    EXPECT_EQ(GlobalAlloc(GHND, 0xFFFFFFFFu), 0u) << "the block size would wrap";
    EXPECT_EQ(qelPtrGlobalAlloc(0xFFFFFFF0u), nullptr);

    const uintptr_t h = GlobalAlloc(GHND, 8);
    std::memcpy(GlobalLock(h), "keepme!", 8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GlobalReAlloc(h, 0xFFFFFFFFu, 0), 0u);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("GlobalAlloc function failed due to insufficient memory: needs "),
              std::string::npos);
    EXPECT_STREQ(static_cast<char *>(GlobalLock(h)), "keepme!") << "old block intact";
    // The thread's reason says so (27 alone is also "no output driver"), and
    // the next allocation that succeeds clears it.
    KUVETREASON reason{};
    EXPECT_EQ(GetLastReason(&reason), KUVET_REASON_NO_MEMORY);
    EXPECT_EQ(reason.nStatus, KUVET_STATUS_NO_MEMORY);
    EXPECT_EQ(reason.nErrno, ENOMEM);
    // The figure is the whole block, 41 more than the 4294967295 asked for. It exceeds 32 bits,
    // where it would wrap to 40 and a tiny allocation would seem to succeed.
    EXPECT_STREQ(reason.szText, "out of memory: 4294967336 bytes could not be allocated");
    GlobalFree(h);
    GlobalFree(GlobalAlloc(GHND, 8));
    EXPECT_EQ(GetLastReason(nullptr), KUVET_REASON_NONE);
}

TEST(MemoryHandles, WrappedHandlesNeverWriteIntoTheOutsideData) {
    uint8_t outside[32];
    std::memset(outside, 0xAB, sizeof outside);
    const uintptr_t h = GlobalPointerToHandle(outside + 8, 16);
    // The data begins 8 bytes into the array, so a back-link byte would land on outside[7] and the
    // loop below would see it.
    ASSERT_NE(h, 0u);
    EXPECT_EQ(GlobalLock(h), outside + 8);
    EXPECT_EQ(GlobalSize(h), 16u);
    EXPECT_EQ(reinterpret_cast<MEMBLOCKHEADER *>(h)->bOffset, KUVET_MEMBLOCK_HEADER_SIZE);
    for (uint8_t b : outside)
        EXPECT_EQ(b, 0xAB);
    GlobalFree(h); // frees the header only
    EXPECT_EQ(outside[8], 0xAB);
}

TEST(MemoryHandles, PointerStyleFamily) {
    // A null pointer makes this a plain allocation, and the flag value 2 ends up as GHND in the
    // header.
    uint8_t *p = static_cast<uint8_t *>(qelPtrGlobalReAlloc(nullptr, 40, 2));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<MEMBLOCKHEADER *>(GlobalHandle(p))->dwFlags, uint32_t{GHND});
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(p[i], 0);
    p[39] = 7;
    p = static_cast<uint8_t *>(qelPtrGlobalReAlloc(p, 400, 2));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[39], 7);
    EXPECT_EQ(p[399], 0);
    // The block is freed although the result is null, so p must not be used or freed again. Null
    // from this call means failure only when the size was not 0.
    EXPECT_EQ(qelPtrGlobalReAlloc(p, 0, 2), nullptr) << "size 0 frees";
    void *q = qelPtrGlobalAlloc(5);
    EXPECT_EQ(GlobalSize(GlobalHandle(q)), 5u);
    EXPECT_EQ(qelPtrGlobalFree(q), 0);
}

TEST(MemoryHandles, CompactAndHeapHelpers) {
    EXPECT_EQ(GlobalCompact(0), 65536u);
    EXPECT_EQ(GlobalCompact(5000), 5000u);

    void *p = memalloc(0);
    // Even a size of 0 gives a block with one readable zero byte.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*static_cast<uint8_t *>(p), 0);
    // The call takes the address of the pointer so that it can clear it, which is what makes the
    // repeated call harmless.
    EXPECT_EQ(if_free(&p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(if_free(&p), 0) << "a second call frees nothing";
}

} // namespace
