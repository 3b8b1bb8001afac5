// The compound-document reader on any bytes: the header and tables, the
// directory walk, every storage and stream the listing gives, read whole and
// sought about.  Run with the corpus files as seeds, e.g.
//   build-fuzz/fuzz/fuzz_cfb_read -max_len=200000 ../shared/corpus/cfb/files
// (fuzz/run_fuzzers.sh does that).
#include <kuvet/memory.h>
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Child {
    std::string name;
    int32_t type;
};

std::vector<Child> children(uintptr_t storage) {
    std::vector<Child> out;
    qelEnumStorage(
        storage,
        [](void *context, uint32_t, const char *name, int32_t type, uint32_t) -> int32_t {
            static_cast<std::vector<Child> *>(context)->push_back(Child{name, type});
            return 0;
        },
        &out);
    return out;
}

void readStream(uintptr_t storage, const std::string &name) {
    const uintptr_t s = qelOpenStream(storage, name.c_str());
    if (s == 0)
        return;
    uint8_t piece[700];
    while (qelRead(s, piece, sizeof piece) > 0) {
    }
    qelSeek(s, 60, QEL_SEEK_SET);
    qelRead(s, piece, 10);
    qelSeek(s, 3, QEL_SEEK_END);
    qelRead(s, piece, sizeof piece);
    qelCloseStream(s);
}

// Nesting comes from the input: a few levels show every code path.
void walk(uintptr_t storage, int depth) {
    for (const Child &c : children(storage)) {
        if (c.type == QEL_STGTY_STORAGE && depth < 8) {
            if (const uintptr_t sub = qelOpenStorage(storage, c.name.c_str())) {
                walk(sub, depth + 1);
                qelCloseStorage(sub);
            }
        } else {
            readStream(storage, c.name);
        }
    }
    readStream(storage, "no such name");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 24))
        return 0;
    // The stream layer's memory image: the bytes, then one end marker.
    const uintptr_t block = GlobalAlloc(GHND, static_cast<uint32_t>(size + 1));
    void *address = GlobalLock(block);
    if (size > 0)
        std::memcpy(address, data, size);
    static_cast<uint8_t *>(address)[size] = 0xFF;
    QELOPENSTRUCT descriptor{};
    descriptor.source = reinterpret_cast<intptr_t>(&address);
    descriptor.size = static_cast<int32_t>(size + 1);
    const uintptr_t container = qelOpen(nullptr, &descriptor, QEL_MODE_READ);
    // The version-4 open reads all that qelOpenStorage reads, and documents
    // of 4096-byte sectors too.
    if (const uintptr_t root = qelOpenStorageV4(container, "Root Entry")) {
        walk(root, 0);
        qelCloseStorage(root);
    }
    qelClose(container);
    GlobalFree(block);
    return 0;
}
