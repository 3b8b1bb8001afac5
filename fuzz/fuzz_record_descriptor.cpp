// Record descriptors on one input: a descriptor text and data from the
// fuzzer.  The records are read from a memory stream of the data into a
// buffer that ends exactly where a generous bound of the layout ends, written
// back from that buffer, and written once more from raw bytes, as a caller
// with arbitrary memory would.
//
// Input: one flags byte (bit 0 big-endian, bit 1 16.16 fixed-point reals,
// bits 2-3 the number of records less one), the descriptor up to a NUL (at
// most kMaxDescriptor characters), then the data.
//
// With IEEE reals, reading records that all arrive and writing them back
// must give exactly the bytes that were read.
#include "fuzz_check.h"

#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxDescriptor = 64;
constexpr uint64_t kMaxLayout = 1u << 20; // larger layouts are not tried

// More memory than any record of the descriptor can take: every letter at
// most 8 bytes per repeat plus 8 of padding, whatever it means.
uint64_t layoutBound(const std::string &descriptor) {
    uint64_t bound = 16, count = 0;
    bool counted = false;
    for (const char c : descriptor) {
        if (c >= '0' && c <= '9') {
            count = std::min<uint64_t>(count * 10 + static_cast<uint64_t>(c - '0'), 1u << 24);
            counted = true;
            continue;
        }
        bound += (counted ? count : 1) * 8 + 8;
        count = 0;
        counted = false;
    }
    return bound;
}

// A memory stream: reading over a copy of bytes in the memory-image form, or
// writing into a block that grows.  The stream keeps the address of
// `address`, so the object stays where it was made.
struct MemoryStream {
    void *address = nullptr;
    uintptr_t handle = 0;

    MemoryStream(const uint8_t *data, size_t size) {
        address = GlobalLock(GlobalAlloc(GHND, static_cast<uint32_t>(size + 1)));
        FUZZ_CHECK(address != nullptr);
        std::memcpy(address, data, size);
        static_cast<uint8_t *>(address)[size] = 0xFF;
        QELOPENSTRUCT d{};
        d.source = reinterpret_cast<intptr_t>(&address);
        d.size = static_cast<int32_t>(size + 1);
        handle = qelOpen(nullptr, &d, QEL_MODE_READ);
        FUZZ_CHECK(handle != 0);
    }
    MemoryStream() {
        address = GlobalLock(GlobalAlloc(GHND, 16));
        FUZZ_CHECK(address != nullptr);
        QELOPENSTRUCT d{};
        d.source = reinterpret_cast<intptr_t>(&address);
        d.size = 16;
        d.growBy = 4096;
        handle = qelOpen(nullptr, &d, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
        FUZZ_CHECK(handle != 0);
    }
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;

    // Closes the stream; what was written, when `content` is given.
    void close(std::vector<uint8_t> *content = nullptr) {
        const int32_t length = qelSeek(handle, 0, QEL_SEEK_END);
        qelClose(handle);
        if (content != nullptr && length > 0) {
            const auto *p = static_cast<const uint8_t *>(address);
            content->assign(p, p + length);
        }
        GlobalFree(GlobalHandle(address));
    }
};

void formatStream(uintptr_t handle, uint8_t flags) {
    qelSetDataFormat(handle, (flags & 1) ? QEL_BIG_ENDIAN : QEL_LITTLE_ENDIAN,
                     (flags & 2) ? QEL_REAL_FIXED16 : QEL_REAL_IEEE);
}

void layoutQueries(const std::string &descriptor) {
    GetPadWidth(descriptor.c_str());
    for (size_t at = 0; at < descriptor.size(); ++at) {
        if (descriptor[at] != '(')
            continue;
        uint32_t size = 0;
        const char *end = GetUnionSize(descriptor.c_str() + at, &size);
        FUZZ_CHECK(end >= descriptor.c_str() + at && end <= descriptor.c_str() + descriptor.size());
    }
}

void records(const std::string &descriptor, uint8_t flags, const uint8_t *data, size_t size) {
    const uint32_t count = ((flags >> 2) & 3u) + 1;
    const uint64_t bytes = layoutBound(descriptor) * count;
    if (bytes > kMaxLayout)
        return;
    // Exactly the bound, so the sanitizer sees any byte written past it.
    auto *memory = static_cast<uint8_t *>(std::malloc(bytes));
    FUZZ_CHECK(memory != nullptr);
    std::memset(memory, 0xA5, bytes);

    MemoryStream in(data, size);
    formatStream(in.handle, flags);
    const int32_t read = qelReadStruct(in.handle, descriptor.c_str(), memory, count);
    const int32_t consumed = qelSeek(in.handle, 0, QEL_SEEK_CUR);
    in.close();

    MemoryStream out;
    formatStream(out.handle, flags);
    const int32_t written = qelWriteStruct(out.handle, descriptor.c_str(), memory, count);
    std::vector<uint8_t> content;
    out.close(&content);
    if ((flags & 2) == 0 && read == static_cast<int32_t>(count) &&
        written == static_cast<int32_t>(count)) {
        FUZZ_CHECK(consumed >= 0 && content.size() == static_cast<size_t>(consumed));
        FUZZ_CHECK(std::equal(content.begin(), content.end(), data));
    }

    // Arbitrary memory out, fixed-point reals included.
    for (uint64_t i = 0; i < bytes; ++i)
        memory[i] = size > 0 ? data[i % size] : 0;
    MemoryStream raw;
    formatStream(raw.handle, flags);
    qelWriteStruct(raw.handle, descriptor.c_str(), memory, count);
    raw.close();
    std::free(memory);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 24))
        return 0;
    const uint8_t flags = data[0];
    ++data, --size;
    const size_t limit = std::min(size, kMaxDescriptor);
    const auto *nul = static_cast<const uint8_t *>(std::memchr(data, 0, limit));
    const size_t length = nul != nullptr ? static_cast<size_t>(nul - data) : limit;
    const std::string descriptor(reinterpret_cast<const char *>(data), length);
    const size_t skip = nul != nullptr ? length + 1 : length;
    data += skip, size -= skip;

    layoutQueries(descriptor);
    records(descriptor, flags, data, size);
    return 0;
}
