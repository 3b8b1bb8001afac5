/*
 * Builds trees of storages and streams as documents, reads them back through the library and
 * decodes raw sectors and directory entries from the bytes. A Node tree is walked depth first:
 * writeTree opens the root storage, writes the children and commits by closing the root, and
 * expectTree walks the same Node tree against the stored document. HostFile and MemoryFile supply
 * containers in memory, while NewDocument holds a file's container and root for tests that write
 * by hand. Storages are closed before their container.
 */
#include "writer_fixture.h"

#include <kuvet/memory.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kv::test {

std::string workPath(const std::string &name) {
    const std::string dir = std::string(KUVET_TEST_WORK_DIR) + "/storage_write";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The status is what pclose returns, a wait status and not the bare exit code: on Linux a command
// that exits with 1 gives 256. It is -1 when the pipe could not be opened.
std::string run(const std::string &command, int *status) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    *status = pclose(p);
    return out;
}

// A linear congruential generator, so the same seed gives the same bytes and a shorter pattern is
// a prefix of a longer one. Seed 0 starts at x = 1; the first step gives 1015568748, whose top
// byte is 60. The top byte is taken because the low bits of such a generator repeat after short
// periods.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 0x9E3779B1u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Works for 512-byte sectors, each holding 128 four-byte entries. Sector 300 is found through the
// list slot at byte 76 + 4 * 2 = 84, then at byte 4 * 44 = 176 of that FAT sector. Only the list
// in the header is used, which has room for 109 FAT sectors, so sector must be below 109 * 128 =
// 13952.
uint32_t fatEntry(const std::vector<uint8_t> &file, uint32_t sector) {
    const uint32_t fatSector = le32(file, 76 + 4 * (sector / 128));
    return le32(file, sectorAt(fatSector) + 4 * (sector % 128));
}

FileEntry fileEntry(const std::vector<uint8_t> &file, uint32_t index) {
    uint32_t sector = le32(file, 48);
    // Four 128-byte entries fill a sector: index 6 follows the chain once and lands at byte 256.
    // The end mark is not tested, so index must lie inside the chain.
    for (uint32_t i = 0; i < index / 4; ++i)
        sector = fatEntry(file, sector);
    const size_t at = sectorAt(sector) + (index % 4) * 128;
    FileEntry e{};
    e.nameLength = le16(file, at + 64);
    // nameLength counts bytes including the two-byte terminator: "Root Entry" has 22, and the loop
    // takes 10 characters. The limit of 62 keeps a wrong length from reading past the 64-byte name
    // field.
    for (size_t j = 0; j + 2 < e.nameLength && j < 62; j += 2)
        e.name.push_back(static_cast<char>(file[at + j]));
    e.type = file[at + 66];
    e.color = file[at + 67];
    e.left = le32(file, at + 68);
    e.right = le32(file, at + 72);
    e.child = le32(file, at + 76);
    e.start = le32(file, at + 116);
    e.size = le32(file, at + 120);
    return e;
}

Node stream(const std::string &name, std::vector<uint8_t> data) {
    Node n;
    n.name = name;
    n.data = std::move(data);
    return n;
}

Node storage(const std::string &name, std::vector<Node> children) {
    Node n;
    n.name = name;
    n.storage = true;
    n.children = std::move(children);
    return n;
}

// With 2500 bytes and pieces of 1000 the writes are 1000, 1000 and 500. Empty data succeeds
// without a call. piece must be at least 1, since the loop advances by it.
bool writeAll(uintptr_t handle, const std::vector<uint8_t> &data, size_t piece) {
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        if (qelWrite(handle, data.data() + at, static_cast<int32_t>(n)) != static_cast<int32_t>(n))
            return false;
    }
    return true;
}

namespace {

bool writeChildren(uintptr_t container, uintptr_t storageHandle, const Node &node, size_t piece) {
    for (const Node &child : node.children) {
        if (child.storage) {
            const uintptr_t sub = qelCreateStorage(container, storageHandle, child.name.c_str());
            if (sub == 0)
                return false;
            const bool ok = writeChildren(container, sub, child, piece);
            // Closed before ok is looked at, so a failure deeper down leaves no storage open on
            // the way back.
            EXPECT_EQ(qelCloseStorage(sub), 0);
            if (!ok)
                return false;
        } else {
            const uintptr_t s = qelCreateStream(storageHandle, child.name.c_str());
            if (s == 0)
                return false;
            const bool written = writeAll(s, child.data, piece);
            qelCloseStream(s);
            if (!written)
                return false;
        }
    }
    return true;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only the current level;
// the caller still closes its handle and goes on with the next sibling.
void expectChildren(uintptr_t storageHandle, const Node &node, const std::string &path) {
    // The lookups below find only expected names, so this count is what reveals an extra child.
    int32_t listed = qelEnumStorage(
        storageHandle,
        [](void *, uint32_t, const char *, int32_t, uint32_t) -> int32_t { return 0; }, nullptr);
    EXPECT_EQ(listed, static_cast<int32_t>(node.children.size())) << path;
    for (const Node &child : node.children) {
        const std::string where = path + "/" + child.name;
        if (child.storage) {
            const uintptr_t sub = qelOpenStorage(storageHandle, child.name.c_str());
            ASSERT_NE(sub, 0u) << where;
            expectChildren(sub, child, where);
            EXPECT_EQ(qelCloseStorage(sub), 0);
        } else {
            const uintptr_t s = qelOpenStream(storageHandle, child.name.c_str());
            ASSERT_NE(s, 0u) << where;
            EXPECT_EQ(qelSeek(s, 0, QEL_SEEK_END), static_cast<int32_t>(child.data.size()))
                << where;
            qelSeek(s, 0, QEL_SEEK_SET);
            // One byte more than expected, so that a stream that is too long reads back longer and
            // fails the comparison.
            std::vector<uint8_t> got(child.data.size() + 1);
            const int32_t n = qelRead(s, got.data(), static_cast<int32_t>(got.size()));
            got.resize(n > 0 ? static_cast<size_t>(n) : 0);
            EXPECT_TRUE(got == child.data)
                << where << ": " << got.size() << " bytes read of " << child.data.size();
            qelCloseStream(s);
        }
    }
}

} // namespace

// Only root's children matter; its own name and data are ignored. The container stays open and
// belongs to the caller.
int32_t writeTree(uintptr_t container, const Node &root, size_t piece, uint32_t sectorSize) {
    const uintptr_t rootStorage = sectorSize == 4096 ? qelCreateStorageV4(container, "Root Entry")
                                                     : qelCreateStorage(container, 0, "Root Entry");
    if (rootStorage == 0)
        return -2;
    const bool ok = writeChildren(container, rootStorage, root, piece);
    const int32_t result = qelCloseStorage(rootStorage);
    // A write that failed must fail the commit too.
    return ok || result != 0 ? result : -2;
}

int32_t writeTreeFile(const std::string &path, const Node &root, uint32_t sectorSize) {
    const uintptr_t container = qelOpen(path.c_str(), nullptr, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
    if (container == 0)
        return -2;
    // The container is closed whatever the tree gave, and the tree's error takes precedence over
    // the close's.
    const int32_t result = writeTree(container, root, 1000, sectorSize);
    const int32_t closed = qelClose(container);
    return result != 0 ? result : closed;
}

void expectTree(uintptr_t container, const Node &root, uint32_t sectorSize) {
    const uintptr_t rootStorage =
        sectorSize == 4096 ? qelOpenStorageV4(container, "") : qelOpenStorage(container, "");
    ASSERT_NE(rootStorage, 0u);
    expectChildren(rootStorage, root, "");
    EXPECT_EQ(qelCloseStorage(rootStorage), 0);
}

void expectTreeFile(const std::string &path, const Node &root, uint32_t sectorSize) {
    const uintptr_t container = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    ASSERT_NE(container, 0u) << path;
    expectTree(container, root, sectorSize);
    qelClose(container);
}

void writeFolder(const std::string &path, const Node &root) {
    // Deletes whatever is at path, so leftovers of an earlier run cannot mix with the new tree.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    for (const Node &child : root.children) {
        const std::string where = path + "/" + child.name;
        if (child.storage) {
            writeFolder(where, child);
        } else {
            std::ofstream out(where, std::ios::binary);
            out.write(reinterpret_cast<const char *>(child.data.data()),
                      static_cast<std::streamsize>(child.data.size()));
        }
    }
}

NewDocument::NewDocument(const std::string &path) {
    container = qelOpen(path.c_str(), nullptr, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
    root = container != 0 ? qelCreateStorage(container, 0, "Root Entry") : 0;
}

// Closes the root first, while its container is still open, and zeroes both handles so the
// destructor does not close them again.
int32_t NewDocument::finish() {
    const int32_t result = qelCloseStorage(root);
    root = 0;
    const int32_t closed = qelClose(container);
    container = 0;
    return result != 0 ? result : closed;
}

NewDocument::~NewDocument() {
    if (root != 0)
        qelCloseStorage(root);
    if (container != 0)
        qelClose(container);
}

} // namespace kv::test

namespace kv::test {

intptr_t HostFile::proc(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
    auto *f = reinterpret_cast<HostFile *>(first);
    switch (op) {
    case QEL_IO_OPEN:
        return first;
    case QEL_IO_READ: {
        // After a seek past the end the difference is negative and the read gives 0 bytes.
        const int64_t n = std::min<int64_t>(b, static_cast<int64_t>(f->bytes.size()) - f->position);
        if (n <= 0)
            return 0;
        std::memcpy(reinterpret_cast<void *>(a), f->bytes.data() + f->position, n);
        f->position += n;
        return n;
    }
    case QEL_IO_WRITE: {
        // The count rises before the comparison, so failAt 1 fails the first write and 0 fails
        // none. Only that one call fails; bytes and position stay as they were.
        if (++f->writes == f->failAt)
            return -1;
        // Grows but never shrinks: overwriting the middle keeps the tail. Writing 10 bytes at
        // position 600 of 512 gives 610, with zeros in the gap.
        if (f->bytes.size() < static_cast<size_t>(f->position + b))
            f->bytes.resize(f->position + b);
        std::memcpy(f->bytes.data() + f->position, reinterpret_cast<const void *>(a), b);
        f->position += b;
        return b;
    }
    case QEL_IO_SEEK: {
        // Here a points to a 32-bit offset and b is the origin. A target before the start is
        // refused and leaves the position alone.
        const int32_t offset = *reinterpret_cast<const int32_t *>(a);
        const int64_t base = b == QEL_SEEK_SET   ? 0
                             : b == QEL_SEEK_CUR ? f->position
                                                 : static_cast<int64_t>(f->bytes.size());
        if (base + offset < 0)
            return -1;
        f->position = base + offset;
        return f->position;
    }
    case QEL_IO_CLOSE:
        return 0;
    default:
        return -1;
    }
}

// The library gets this object's address, so the object must stay in place until the handle is
// closed. Existing bytes and position are not reset.
uintptr_t HostFile::open() {
    QELOPENSTRUCT d{};
    d.source = reinterpret_cast<intptr_t>(this);
    d.ioProc = proc;
    return qelOpen(nullptr, &d, QEL_MODE_CREATE);
}

uintptr_t MemoryFile::open(uint32_t size, int32_t growBy) {
    address = GlobalLock(GlobalAlloc(GHND, size));
    QELOPENSTRUCT d{};
    // The address of the member is passed, not the block's, so this object must not move while the
    // handle is in use.
    d.source = reinterpret_cast<intptr_t>(&address);
    d.size = static_cast<int32_t>(size);
    d.growBy = growBy;
    return qelOpen(nullptr, &d, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
}

// size is not checked against the block; the caller must not ask for more than it holds.
std::vector<uint8_t> MemoryFile::content(size_t size) const {
    const auto *p = static_cast<const uint8_t *>(address);
    return std::vector<uint8_t>(p, p + size);
}

MemoryFile::~MemoryFile() {
    // GlobalFree takes a handle, but only the locked address is kept, so the handle is looked up
    // from it.
    if (address != nullptr)
        GlobalFree(GlobalHandle(address));
}

} // namespace kv::test
