// Streams of every kind over the same bytes, for tests that run one table of
// behaviours over file, memory and callback streams.
#ifndef KUVET_TESTS_IO_STREAM_FIXTURE_H
#define KUVET_TESTS_IO_STREAM_FIXTURE_H

#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kv::test {

using Bytes = std::vector<uint8_t>;

// A file in memory behind a test I/O procedure: reads, writes and seeks like
// a file, counts its calls, and fails on request.
struct IoBacking {
    Bytes data;
    int32_t position = 0;
    int32_t opens = 0, reads = 0, writes = 0, seeks = 0, closes = 0;
    int32_t failWritesFrom = -1; // 0-based write call from which writes fail (-1: never)
    int32_t failReadsFrom = -1;
    intptr_t lastOpenPath = 0;
    intptr_t lastOpenMode = 0;

    static intptr_t proc(intptr_t first, int32_t op, intptr_t a, intptr_t b);
};

enum class Kind { File, Memory, Callback };
const char *kindName(Kind kind);
inline void PrintTo(Kind kind, std::ostream *os) {
    *os << kindName(kind);
}
inline const Kind kAllKinds[] = {Kind::File, Kind::Memory, Kind::Callback};

// A temporary path under the test work directory, removed when destroyed.
class TempPath {
  public:
    explicit TempPath(const std::string &stem);
    ~TempPath();
    const char *c_str() const { return path_.c_str(); }
    const std::string &str() const { return path_; }

  private:
    std::string path_;
};

void writeFile(const std::string &path, const Bytes &bytes);
Bytes readFile(const std::string &path);

// A memory handle holding a stream image: the content, one end-marker byte
// and `slack` zero bytes.
class MemoryBlock {
  public:
    MemoryBlock(const Bytes &content, uint32_t slack = 0, bool marker = true);
    explicit MemoryBlock(uint32_t zeroBytes);
    ~MemoryBlock();
    MemoryBlock(const MemoryBlock &) = delete;
    MemoryBlock &operator=(const MemoryBlock &) = delete;

    // The descriptor of a memory stream over this block (source = &address).
    QELOPENSTRUCT descriptor(int32_t growBy = 0);
    void *address = nullptr; // the caller's variable the stream updates
    uint32_t size() const { return GlobalSize(GlobalHandle(address)); }
    Bytes bytes() const;

  private:
    void adopt(uintptr_t handle);
};

// One stream of a given kind over given content, opened with a given mode.
class TestStream {
  public:
    TestStream(Kind kind, const Bytes &content, uint32_t mode, int32_t growBy = 64);
    ~TestStream();
    TestStream(const TestStream &) = delete;
    TestStream &operator=(const TestStream &) = delete;

    uintptr_t handle() const { return handle_; }
    Kind kind() const { return kind_; }
    // Closes the stream and returns what it holds: the file, the memory
    // content before its end marker, or the procedure's bytes.
    Bytes closeAndContents();
    int32_t close();
    IoBacking &backing() { return backing_; }

  private:
    Kind kind_;
    uintptr_t handle_ = 0;
    std::unique_ptr<TempPath> path_;
    std::unique_ptr<MemoryBlock> block_;
    IoBacking backing_;
};

// The record behind a handle, for checks of the window fields.
struct StreamFields {
    int32_t bufPos, bufEnd, bufLast, bufBase, fileNext, dirty, length, error;
    int16_t lineFormat;
};
StreamFields fields(uintptr_t handle);
int32_t errorFlag(uintptr_t handle);
// The window buffer of a file stream, bytes 0 to `count` - 1.
Bytes windowBytes(uintptr_t handle, int32_t count = 12288);

} // namespace kv::test

#endif
