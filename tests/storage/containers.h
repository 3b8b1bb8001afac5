// Compound documents opened from bytes through every kind of container the
// stream layer offers, and small helpers to read what they hold.
#ifndef KUVET_TESTS_STORAGE_CONTAINERS_H
#define KUVET_TESTS_STORAGE_CONTAINERS_H

#include <kuvet/memory.h>
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace kv::test {

using Bytes = std::vector<uint8_t>;

enum class Container {
    kPath,     // qelOpen by path
    kBorrowed, // a stdio stream handed in (mode -1)
    kMemory,   // a memory block in the stream layer's image form
    kCallback, // a caller's I/O procedure
};
const char *containerName(Container kind);
inline void PrintTo(Container kind, std::ostream *os) {
    *os << containerName(kind);
}
inline const Container kAllContainers[] = {Container::kPath, Container::kBorrowed,
                                           Container::kMemory, Container::kCallback};

Bytes readFile(const std::string &path);
void writeFile(const std::string &path, const Bytes &bytes);
std::string workPath(const std::string &name); // under the test work directory

// A container stream over bytes; closes it (and what backs it) at the end.
class ContainerStream {
  public:
    ContainerStream(const Bytes &bytes, Container kind, const std::string &name = "doc");
    ~ContainerStream();
    ContainerStream(const ContainerStream &) = delete;
    ContainerStream &operator=(const ContainerStream &) = delete;
    uintptr_t handle() const { return handle_; }

  private:
    struct Backing {
        Bytes data;
        static intptr_t proc(intptr_t first, int32_t op, intptr_t a, intptr_t b);
    };
    Container kind_;
    std::string path_;
    FILE *file_ = nullptr;
    void *address_ = nullptr;
    Backing backing_;
    uintptr_t handle_ = 0;
};

// Reads a stream handle to its end in pieces of chunk bytes.
Bytes readAll(uintptr_t stream, int32_t chunk = 4096);

// A stream's bytes by path ("Storage/Stream") from an opened root storage;
// sets *found to false when a part of the path does not open.
Bytes readPath(uintptr_t root, const std::string &path, bool *found);

// Entry names directly inside a storage, as qelEnumStorage gives them.
struct Listed {
    std::string name;
    int32_t type;
    uint32_t size;
};
std::vector<Listed> listStorage(uintptr_t storage);

} // namespace kv::test

#endif
