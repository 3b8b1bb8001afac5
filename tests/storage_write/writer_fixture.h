// Helpers for tests of the compound-document writer: documents written to
// files, memory blocks and I/O procedures, their bytes, and trees of
// storages and streams written and read back through the library.
#ifndef KUVET_TESTS_STORAGE_WRITE_WRITER_FIXTURE_H
#define KUVET_TESTS_STORAGE_WRITE_WRITER_FIXTURE_H

#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

inline constexpr uint32_t kFree = 0xFFFFFFFFu, kEnd = 0xFFFFFFFEu, kFatMark = 0xFFFFFFFDu,
                          kDifatMark = 0xFFFFFFFCu;

std::string workPath(const std::string &name);
std::vector<uint8_t> readFile(const std::string &path);
// Runs a shell command; what it prints (standard error too) and its status.
std::string run(const std::string &command, int *status);
// Bytes that differ from position to position and from seed to seed.
std::vector<uint8_t> pattern(size_t size, uint32_t seed);

inline uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}
inline uint16_t le16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline size_t sectorAt(uint32_t sector) {
    return (size_t{sector} + 1) * 512;
}

// A document's entry as the file holds it.
struct FileEntry {
    std::string name; // narrowed
    uint16_t nameLength;
    uint8_t type, color;
    uint32_t left, right, child, start, size;
};
// Entry i of the directory whose chain starts at the header's first
// directory sector.
FileEntry fileEntry(const std::vector<uint8_t> &file, uint32_t index);
uint32_t fatEntry(const std::vector<uint8_t> &file, uint32_t sector);

// A storage (children) or a stream (data) of a tree to write.
struct Node {
    std::string name;
    bool storage = false;
    std::vector<uint8_t> data;
    std::vector<Node> children;
};
Node stream(const std::string &name, std::vector<uint8_t> data);
Node storage(const std::string &name, std::vector<Node> children);

// Writes the children of root into a new document on the container: every
// stream written in pieces of `piece` bytes and closed before the next one.
// Returns the commit's result (or -2 when something could not be created or
// written and the commit still said 0).
int32_t writeTree(uintptr_t container, const Node &root, size_t piece = 1000,
                  uint32_t sectorSize = 512);
// Writes the tree to a new file (sectors of sectorSize bytes: 512, or 4096
// through qelCreateStorageV4); the commit's result.
int32_t writeTreeFile(const std::string &path, const Node &root, uint32_t sectorSize = 512);
// Reads the document back through qelOpenStorage/qelOpenStream and checks
// that it holds exactly the tree (every stream's bytes, every storage).
// A document of 4096-byte sectors is opened with qelOpenStorageV4.
void expectTree(uintptr_t container, const Node &root, uint32_t sectorSize = 512);
void expectTreeFile(const std::string &path, const Node &root, uint32_t sectorSize = 512);
// The tree as a folder of files and folders, for the independent readers.
void writeFolder(const std::string &path, const Node &root);

// The container and root storage of a new document on a file.
struct NewDocument {
    uintptr_t container = 0;
    uintptr_t root = 0;
    explicit NewDocument(const std::string &path);
    // Commits and closes the container; the commit's result.
    int32_t finish();
    ~NewDocument();
};

// Writes all of data to a stream handle; false when a write fell short.
bool writeAll(uintptr_t stream, const std::vector<uint8_t> &data, size_t piece = 1000);

// A host's I/O procedure over bytes in memory, as a container that can be
// told to fail: the failAt-th write call (counting from 1) writes nothing.
struct HostFile {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    int writes = 0;
    int failAt = 0;
    static intptr_t proc(intptr_t first, int32_t op, intptr_t a, intptr_t b);
    // A stream handle over it (mode QEL_MODE_CREATE).
    uintptr_t open();
};

// A memory block container: the block's address lives in `address`, which
// the stream layer updates when the block grows.
struct MemoryFile {
    void *address = nullptr;
    uintptr_t open(uint32_t size, int32_t growBy);
    // The content written, without the end marker the close adds.
    std::vector<uint8_t> content(size_t size) const;
    ~MemoryFile();
};

} // namespace kv::test

#endif
