// The compound-document reader on one input: the root storage opened from a
// memory stream of the bytes, every storage listed and opened recursively,
// every stream opened and read in full, then read again at seek positions,
// which must give the same bytes.
#include "fuzz_check.h"

#include <kuvet/memory.h>
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bounds of the walk, so a directory whose storages contain each other by
// name cannot keep this harness busy.
constexpr int kMaxDepth = 16;
constexpr int kMaxOpens = 1000;

struct Listed {
    std::string name;
    int32_t type;
};

std::vector<Listed> list(uintptr_t storage) {
    std::vector<Listed> entries;
    qelEnumStorage(
        storage,
        [](void *context, uint32_t, const char *name, int32_t type, uint32_t) -> int32_t {
            static_cast<std::vector<Listed> *>(context)->push_back({name, type});
            return 0;
        },
        &entries);
    return entries;
}

void readStream(uintptr_t stream) {
    const int32_t size = qelSeek(stream, 0, QEL_SEEK_END);
    FUZZ_CHECK(qelSeek(stream, 0, QEL_SEEK_SET) == 0);
    // At most a few MB are read: the file's sectors are all the data there is.
    std::vector<uint8_t> whole(size > 0 ? std::min(size, 1 << 22) : 0);
    int32_t got = 0;
    while (got < static_cast<int32_t>(whole.size())) {
        const int32_t piece = std::min<int32_t>(static_cast<int32_t>(whole.size()) - got, 1000);
        const int32_t n = qelRead(stream, whole.data() + got, piece);
        if (n <= 0)
            break;
        got += n;
    }
    if (got == 0)
        return;
    // Seeks in every direction land where the bytes read above lie.
    std::vector<uint8_t> again(700);
    const int32_t starts[] = {got / 2, got - 1, 0, got / 3};
    for (const int32_t start : starts) {
        FUZZ_CHECK(qelSeek(stream, start, QEL_SEEK_SET) == start);
        const int32_t want = std::min<int32_t>(700, got - start);
        FUZZ_CHECK(qelRead(stream, again.data(), want) == want);
        FUZZ_CHECK(std::memcmp(again.data(), whole.data() + start, want) == 0);
    }
    FUZZ_CHECK(qelSeek(stream, -1, QEL_SEEK_CUR) >= 0);
}

void walk(uintptr_t storage, int depth, int &opens) {
    for (const Listed &entry : list(storage)) {
        if (++opens > kMaxOpens)
            return;
        if (entry.type == QEL_STGTY_STORAGE && depth < kMaxDepth) {
            const uintptr_t sub = qelOpenStorage(storage, entry.name.c_str());
            if (sub != 0) {
                walk(sub, depth + 1, opens);
                FUZZ_CHECK(qelCloseStorage(sub) == 0);
            }
        } else if (entry.type == QEL_STGTY_STREAM) {
            const uintptr_t stream = qelOpenStream(storage, entry.name.c_str());
            if (stream != 0) {
                readStream(stream);
                qelCloseStream(stream);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x7FFFFFF0u)
        return 0;
    void *block = GlobalLock(GlobalAlloc(GHND, static_cast<uint32_t>(size + 1)));
    FUZZ_CHECK(block != nullptr);
    std::memcpy(block, data, size);
    static_cast<uint8_t *>(block)[size] = 0xFF; // the memory image's end marker
    QELOPENSTRUCT descriptor{};
    descriptor.source = reinterpret_cast<intptr_t>(&block);
    descriptor.size = static_cast<int32_t>(size + 1);
    const uintptr_t container = qelOpen(nullptr, &descriptor, QEL_MODE_READ);
    FUZZ_CHECK(container != 0);
    const uintptr_t root = qelOpenStorage(container, "");
    if (root != 0) {
        int opens = 0;
        walk(root, 0, opens);
        FUZZ_CHECK(qelCloseStorage(root) == 0);
    }
    qelClose(container);
    GlobalFree(GlobalHandle(block));
    return 0;
}
