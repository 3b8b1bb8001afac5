// The compound-document writer driven by one input: a sequence of
// operations (create a storage or a stream with a name from the input,
// write a stream in pieces, seek back in it and write over, close streams
// and storages) on a new document in a memory block, then the commit, the
// document reopened with the reader, and every storage and stream compared
// with what was written.
//
// The harness keeps its own model of the tree: a name is taken when it has
// at most 31 characters and no sibling has the same bytes; a stream holds
// what a file would after the same writes and seeks.
#include "fuzz_check.h"

#include <kuvet/memory.h>
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxOperations = 200;
// Counts every byte handed to write(), overwrites included, so this caps the work of a run and not
// just the final size of a document.
constexpr size_t kMaxDocumentBytes = 1u << 20;
constexpr size_t kMaxOpenStreams = 4;

// The model of one storage or stream. Children are held by pointer because OpenStorage and
// OpenStream keep raw Node addresses, which must stay valid when a sibling is added and the vector
// reallocates.
struct Node {
    std::string name;
    bool storage = false;
    std::vector<uint8_t> data;
    std::vector<std::unique_ptr<Node>> children;
};

// Each handle twice: [0] in the memory block's document, [1] in the I/O
// procedure's.
using Handles = std::array<uintptr_t, 2>;

struct OpenStorage {
    Handles handle;
    Node *node;
};

struct OpenStream {
    Handles handle;
    Node *node;
    // Where the next write lands in both documents. It never exceeds the node's data size, since
    // seek() stays within the data and write() grows it.
    size_t position = 0;
};

// Applies each operation to both documents and then to the model, so all three stay in step.
// Entries leave the two lists when their handles are closed, but their nodes stay in the tree for
// the comparison at the end.
struct Writer {
    FuzzedDataProvider &input;
    std::vector<OpenStorage> storages; // [0] is the root
    std::vector<OpenStream> streams;
    size_t written = 0;

    std::string takeName() {
        // Up to 40 characters, so names beyond the 31-character limit turn up too. NULs are taken
        // out because the name is passed on as a C string, which would end at the first one while
        // the model kept the rest.
        std::string name = input.ConsumeRandomLengthString(40);
        name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
        return name;
    }

    // Compares bytes, so "Data" and "DATA" may both exist under one parent.
    static bool nameTaken(const Node &parent, const std::string &name) {
        for (const auto &child : parent.children)
            if (child->name == name)
                return true;
        return false;
    }

    Node *add(OpenStorage &parent, const std::string &name, bool storage) {
        parent.node->children.push_back(std::make_unique<Node>());
        Node *node = parent.node->children.back().get();
        node->name = name;
        node->storage = storage;
        return node;
    }

    void create(bool storage) {
        OpenStorage &parent =
            storages[input.ConsumeIntegralInRange<size_t>(0, storages.size() - 1)];
        const std::string name = takeName();
        const bool fits = name.size() <= 31 && !nameTaken(*parent.node, name);
        if (!storage && streams.size() >= kMaxOpenStreams)
            return;
        // Both documents must accept or refuse the name just as the model does: a 32-character
        // name or a repeated one has to give 0 twice, any other name two handles.
        Handles handle{};
        for (int d = 0; d < 2; ++d) {
            handle[d] = storage ? qelCreateStorage(0, parent.handle[d], name.c_str())
                                : qelCreateStream(parent.handle[d], name.c_str());
            FUZZ_CHECK((handle[d] != 0) == fits);
        }
        if (!fits)
            return;
        // The parent reference points into storages, so it is used up here, before the push_back
        // below can reallocate that vector.
        Node *node = add(parent, name, storage);
        if (storage)
            storages.push_back({handle, node});
        else
            streams.push_back({handle, node});
    }

    OpenStream *pickStream() {
        if (streams.empty())
            return nullptr;
        return &streams[input.ConsumeIntegralInRange<size_t>(0, streams.size() - 1)];
    }

    void write() {
        OpenStream *s = pickStream();
        if (s == nullptr)
            return;
        // Sizes around the mini-stream cutoff and the 4096-byte pending
        // buffer are the interesting ones.
        size_t size = input.ConsumeIntegralInRange<size_t>(0, 9000);
        // Half of the flag's values swap the wide draw for 4000 to 4200, so sizes close to 4096
        // come up far more often.
        if (input.ConsumeBool())
            size = input.ConsumeIntegralInRange<size_t>(4000, 4200);
        if (written + size > kMaxDocumentBytes)
            return;
        written += size;
        // The pattern depends on the offset, and the i >> 8 term keeps it from repeating every 256
        // bytes. With seed 10, byte 0 is 10, byte 256 is 11 and byte 512 is 12, so a block stored
        // in the wrong place shows up in the comparison.
        const auto seed = input.ConsumeIntegral<uint8_t>();
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
        for (const uintptr_t h : s->handle)
            FUZZ_CHECK(qelWrite(h, bytes.data(), static_cast<int32_t>(size)) ==
                       static_cast<int32_t>(size));
        std::vector<uint8_t> &data = s->node->data;
        // Grows only when the write passes the end: 100 bytes held, position 60 and 70 bytes
        // written give 130, while 20 bytes written there leave 100.
        if (data.size() < s->position + size)
            data.resize(s->position + size);
        std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<ptrdiff_t>(s->position));
        s->position += size;
    }

    void seek() {
        OpenStream *s = pickStream();
        if (s == nullptr)
            return;
        // The end itself is a valid target, so appending after a seek is covered, but nothing
        // beyond it, so no write leaves a gap whose content the model would have to know.
        const size_t target = input.ConsumeIntegralInRange<size_t>(0, s->node->data.size());
        for (const uintptr_t h : s->handle)
            FUZZ_CHECK(qelSeek(h, static_cast<int32_t>(target), QEL_SEEK_SET) ==
                       static_cast<int32_t>(target));
        s->position = target;
    }

    void closeStream() {
        if (streams.empty())
            return;
        const size_t i = input.ConsumeIntegralInRange<size_t>(0, streams.size() - 1);
        for (const uintptr_t h : streams[i].handle)
            qelCloseStream(h);
        streams.erase(streams.begin() + static_cast<ptrdiff_t>(i));
    }

    void closeStorage() {
        if (storages.size() < 2)
            return;
        // Starts at 1 because the root must stay open: create() needs at least one storage to pick
        // from, and the caller closes the root itself. Storages and streams below the chosen one
        // may still be open.
        const size_t i = input.ConsumeIntegralInRange<size_t>(1, storages.size() - 1);
        for (const uintptr_t h : storages[i].handle)
            FUZZ_CHECK(qelCloseStorage(h) == 0);
        storages.erase(storages.begin() + static_cast<ptrdiff_t>(i));
    }

    void run() {
        for (size_t n = 0; n < kMaxOperations && input.remaining_bytes() > 0; ++n) {
            switch (input.ConsumeIntegralInRange<int>(0, 6)) {
            case 0:
                create(true);
                break;
            // Two of the seven values create a stream, so streams are tried twice as often as
            // storages.
            case 1:
            case 2:
                create(false);
                break;
            case 3:
                write();
                break;
            case 4:
                seek();
                break;
            case 5:
                closeStream();
                break;
            default:
                closeStorage();
                break;
            }
        }
        for (const OpenStream &s : streams)
            for (const uintptr_t h : s.handle)
                qelCloseStream(h);
        // Runs backwards because a storage is always listed after its parent, so children close
        // first. The loop stops before index 0, the root.
        for (size_t i = storages.size(); i-- > 1;)
            for (const uintptr_t h : storages[i].handle)
                FUZZ_CHECK(qelCloseStorage(h) == 0);
    }
};

// ---- reading back

struct Listed {
    std::string name;
    int32_t type;
    uint32_t size;
    // A full order over all three fields, so both sorted lists line up whatever order the
    // directory is listed in.
    bool operator<(const Listed &o) const {
        return name != o.name ? name < o.name : type != o.type ? type < o.type : size < o.size;
    }
    bool operator==(const Listed &) const = default;
};

std::string folded(const std::string &name) {
    std::string f = name;
    for (char &c : f)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return f;
}

// Names are found case-blind: only a name no sibling shares that way opens
// the entry it names.
bool uniqueCaseBlind(const Node &parent, const std::string &name) {
    // The name itself is among the children and counts once. With "Data" and "DATA" as siblings
    // the count is 2 for either, and their content is not compared, only their listing.
    size_t same = 0;
    for (const auto &child : parent.children)
        same += folded(child->name) == folded(name);
    return same == 1;
}

// Checks the listing of this storage against the model first, then reads each stream and descends
// into each storage that can be found by name.
void expectStorage(uintptr_t storage, const Node &node, int depth) {
    std::vector<Listed> listed;
    qelEnumStorage(
        storage,
        [](void *context, uint32_t, const char *name, int32_t type, uint32_t size) -> int32_t {
            static_cast<std::vector<Listed> *>(context)->push_back({name, type, size});
            return 0;
        },
        &listed);
    std::vector<Listed> expected;
    for (const auto &child : node.children)
        expected.push_back({child->name, child->storage ? QEL_STGTY_STORAGE : QEL_STGTY_STREAM,
                            child->storage ? 0u : static_cast<uint32_t>(child->data.size())});
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    FUZZ_CHECK(listed == expected);

    for (const auto &child : node.children) {
        if (!uniqueCaseBlind(node, child->name))
            continue;
        if (child->storage) {
            const uintptr_t sub = qelOpenStorage(storage, child->name.c_str());
            FUZZ_CHECK(sub != 0);
            expectStorage(sub, *child, depth + 1);
            FUZZ_CHECK(qelCloseStorage(sub) == 0);
            continue;
        }
        const uintptr_t stream = qelOpenStream(storage, child->name.c_str());
        FUZZ_CHECK(stream != 0);
        // One byte more than the model holds, so a stream that is too long gives a larger count
        // instead of passing unnoticed.
        std::vector<uint8_t> got(child->data.size() + 1);
        const int32_t n = qelRead(stream, got.data(), static_cast<int32_t>(got.size()));
        FUZZ_CHECK(n == static_cast<int32_t>(child->data.size()));
        FUZZ_CHECK(std::equal(child->data.begin(), child->data.end(), got.begin()));
        qelCloseStream(stream);
    }
}

// A host's file in memory behind its I/O procedure.
struct HostFile {
    std::vector<uint8_t> bytes;
    int64_t position = 0;

    static intptr_t proc(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
        auto *f = reinterpret_cast<HostFile *>(first);
        switch (op) {
        case QEL_IO_OPEN:
            return first;
        case QEL_IO_READ: {
            const int64_t n =
                std::min<int64_t>(b, static_cast<int64_t>(f->bytes.size()) - f->position);
            if (n <= 0)
                return 0;
            std::memcpy(reinterpret_cast<void *>(a), f->bytes.data() + f->position,
                        static_cast<size_t>(n));
            f->position += n;
            return static_cast<intptr_t>(n);
        }
        case QEL_IO_WRITE: {
            if (b <= 0)
                return 0;
            // Writing past the end extends the file, and resize fills any gap before the position
            // with zeros.
            const auto end = static_cast<size_t>(f->position + b);
            if (f->bytes.size() < end)
                f->bytes.resize(end);
            std::memcpy(f->bytes.data() + f->position, reinterpret_cast<const void *>(a),
                        static_cast<size_t>(b));
            f->position += b;
            return b;
        }
        case QEL_IO_SEEK: {
            // The offset comes by address as a 32-bit value, while b holds the origin. A target
            // before the start returns -1 and leaves the position alone; one past the end is
            // accepted, and reads there return 0.
            const int64_t offset = *reinterpret_cast<const int32_t *>(a);
            const int64_t base = b == QEL_SEEK_SET   ? 0
                                 : b == QEL_SEEK_CUR ? f->position
                                                     : static_cast<int64_t>(f->bytes.size());
            if (base + offset < 0)
                return -1;
            f->position = base + offset;
            return static_cast<intptr_t>(f->position);
        }
        case QEL_IO_CLOSE:
            return 0;
        default:
            return -1;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    // The descriptor gets the address of this variable, not the block's, and the document is later
    // read through it, after growing from 512 bytes.
    void *address = GlobalLock(GlobalAlloc(GHND, 512));
    FUZZ_CHECK(address != nullptr);
    QELOPENSTRUCT d{};
    d.source = reinterpret_cast<intptr_t>(&address);
    d.size = 512;
    d.growBy = input.ConsumeBool() ? 4096 : 65536; // a block of 0 growth would not take it
    const uintptr_t memory = qelOpen(nullptr, &d, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
    HostFile host;
    d = QELOPENSTRUCT{};
    d.source = reinterpret_cast<intptr_t>(&host);
    d.ioProc = HostFile::proc;
    const uintptr_t procedure = qelOpen(nullptr, &d, QEL_MODE_CREATE);
    FUZZ_CHECK(memory != 0 && procedure != 0);
    const Handles root{qelCreateStorage(memory, 0, "Root Entry"),
                       qelCreateStorage(procedure, 0, "Root Entry")};
    FUZZ_CHECK(root[0] != 0 && root[1] != 0);

    Node tree;
    tree.storage = true;
    Writer writer{input, {{root, &tree}}, {}};
    writer.run();
    for (const uintptr_t h : root)
        FUZZ_CHECK(qelCloseStorage(h) == 0);
    // The length is taken after the root is closed and while the stream handle still exists. It is
    // compared with the host file's size first, so the memcmp covers bytes both have.
    const int32_t length = qelSeek(memory, 0, QEL_SEEK_END);
    FUZZ_CHECK(qelClose(memory) == 0 && qelClose(procedure) == 0);
    FUZZ_CHECK(length > 0 && static_cast<size_t>(length) == host.bytes.size());
    FUZZ_CHECK(std::memcmp(address, host.bytes.data(), host.bytes.size()) == 0);

    // The block now holds the document and the end marker of the memory image.
    d = QELOPENSTRUCT{};
    d.source = reinterpret_cast<intptr_t>(&address);
    // The size of the whole block, not the document's length, so that the end marker is included.
    d.size = static_cast<int32_t>(GlobalSize(GlobalHandle(address)));
    const uintptr_t reader = qelOpen(nullptr, &d, QEL_MODE_READ);
    FUZZ_CHECK(reader != 0);
    const uintptr_t reopened = qelOpenStorage(reader, "");
    FUZZ_CHECK(reopened != 0);
    expectStorage(reopened, tree, 0);
    FUZZ_CHECK(qelCloseStorage(reopened) == 0);
    qelClose(reader);
    GlobalFree(GlobalHandle(address));
    return 0;
}
