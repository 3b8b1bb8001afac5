// The compound-document reader on one input: the root storage opened from
// the bytes, every storage listed and opened recursively, every stream
// opened and read in full, then read again at seek positions, which must
// give the same bytes.  The walk runs twice, on a memory stream of the
// input and on an I/O procedure over it, and both must see the same
// entries and the same bytes.
#include "fuzz_check.h"
#include "host_file.h"

#include <kuvet/memory.h>
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <algorithm>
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
    uint32_t size;
};

std::vector<Listed> list(uintptr_t storage) {
    std::vector<Listed> entries;
    qelEnumStorage(
        storage,
        [](void *context, uint32_t, const char *name, int32_t type, uint32_t size) -> int32_t {
            static_cast<std::vector<Listed> *>(context)->push_back({name, type, size});
            return 0;
        },
        &entries);
    return entries;
}

// What a walk saw, entry by entry, for the comparison of the two containers.
struct Record {
    std::string text;
    void add(const std::string &s) { text += s + '\n'; }
    void add(const uint8_t *bytes, size_t n) {
        uint64_t h = 1469598103934665603ull; // FNV-1a
        for (size_t i = 0; i < n; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
        add(std::to_string(n) + " bytes " + std::to_string(h));
    }
};

void readStream(uintptr_t stream, Record &record) {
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
    record.add("size " + std::to_string(size));
    record.add(whole.data(), static_cast<size_t>(got));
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

void walk(uintptr_t storage, int depth, int &opens, Record &record) {
    for (const Listed &entry : list(storage)) {
        record.add(entry.name + " " + std::to_string(entry.type) + " " +
                   std::to_string(entry.size));
        if (++opens > kMaxOpens)
            return;
        if (entry.type == QEL_STGTY_STORAGE && depth < kMaxDepth) {
            const uintptr_t sub = qelOpenStorage(storage, entry.name.c_str());
            record.add(sub != 0 ? "{" : "not opened");
            if (sub != 0) {
                walk(sub, depth + 1, opens, record);
                FUZZ_CHECK(qelCloseStorage(sub) == 0);
                record.add("}");
            }
        } else if (entry.type == QEL_STGTY_STREAM) {
            const uintptr_t stream = qelOpenStream(storage, entry.name.c_str());
            record.add(stream != 0 ? "opened" : "not opened");
            if (stream != 0) {
                readStream(stream, record);
                qelCloseStream(stream);
            }
        }
    }
}

std::string walkDocument(uintptr_t container) {
    FUZZ_CHECK(container != 0);
    Record record;
    const uintptr_t root = qelOpenStorage(container, "");
    record.add(root != 0 ? "root" : "no root");
    if (root != 0) {
        int opens = 0;
        walk(root, 0, opens, record);
        FUZZ_CHECK(qelCloseStorage(root) == 0);
    }
    qelClose(container);
    return record.text;
}

// The input as a read-only file behind a host's I/O procedure.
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
    const std::string fromMemory = walkDocument(qelOpen(nullptr, &descriptor, QEL_MODE_READ));
    GlobalFree(GlobalHandle(block));

    HostFile file{data, static_cast<int64_t>(size)};
    descriptor = QELOPENSTRUCT{};
    descriptor.source = reinterpret_cast<intptr_t>(&file);
    descriptor.ioProc = hostIo;
    const std::string fromProcedure = walkDocument(qelOpen(nullptr, &descriptor, QEL_MODE_READ));
    if (fromMemory != fromProcedure)
        std::fprintf(stderr, "memory stream:\n%s\nI/O procedure:\n%s\n", fromMemory.c_str(),
                     fromProcedure.c_str());
    FUZZ_CHECK(fromMemory == fromProcedure);
    return 0;
}
