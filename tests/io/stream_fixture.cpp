/*
 * Opens the same test content as a file, a global memory block or an I/O procedure, so that one
 * test body can run on every kind of stream. TestStream owns the backing store and the handle, and
 * after the close it returns the content in one form for all kinds. The store has to outlive the
 * open stream, since descriptors hold pointers into these objects. The helpers at the end read the
 * stream's record directly, to check state that the calls do not report.
 */
#include "stream_fixture.h"

#include "io/stream_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace kv::test {

// The open returns the pointer it was given, and that value arrives as the first argument of the
// later operations. The meaning of a and b depends on the operation: buffer and count for
// transfers, pointer to the offset and origin for a seek.
intptr_t IoBacking::proc(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
    auto *self = reinterpret_cast<IoBacking *>(first);
    switch (op) {
    case QEL_IO_OPEN:
        ++self->opens;
        self->lastOpenPath = a;
        self->lastOpenMode = b;
        return first;
    case QEL_IO_READ: {
        // The counter goes up here only when failures are switched on, and the next test covers
        // the other case, so a read is counted once. With a limit of 2, calls 0 and 1 succeed and
        // later ones fail.
        if (self->failReadsFrom >= 0 && self->reads++ >= self->failReadsFrom)
            return -1;
        if (self->failReadsFrom < 0)
            ++self->reads;
        if (b <= 0)
            return 0;
        // A seek may have gone beyond the data, and the clamp turns the negative remainder into an
        // empty read.
        const int64_t left = std::max<int64_t>(0, int64_t(self->data.size()) - self->position);
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(b, left));
        std::memcpy(reinterpret_cast<void *>(a), self->data.data() + self->position, n);
        self->position += n;
        return n;
    }
    case QEL_IO_WRITE: {
        // Failed writes are counted as well, so once the limit is reached every later write fails.
        if (self->failWritesFrom >= 0 && self->writes >= self->failWritesFrom) {
            ++self->writes;
            return -1;
        }
        ++self->writes;
        if (b <= 0)
            return 0;
        // Writing beyond the end fills the gap with zeros, as a file would. Three bytes at
        // position 10 of 4 bytes of data give 13 bytes, with zeros at 4 to 9.
        const size_t end = size_t(self->position) + size_t(b);
        if (self->data.size() < end)
            self->data.resize(end);
        std::memcpy(self->data.data() + self->position, reinterpret_cast<const void *>(a), b);
        self->position += static_cast<int32_t>(b);
        return b;
    }
    case QEL_IO_SEEK: {
        ++self->seeks;
        // The offset is passed by address, as a 32-bit value. The sum is formed in 64 bits so that
        // a target below zero is recognised and refused before the position changes.
        const int64_t offset = *reinterpret_cast<const int32_t *>(a);
        int64_t target;
        switch (b) {
        case 0:
            target = offset;
            break;
        case 1:
            target = self->position + offset;
            break;
        case 2:
            target = int64_t(self->data.size()) + offset;
            break;
        default:
            return -1;
        }
        if (target < 0)
            return -1;
        self->position = static_cast<int32_t>(target);
        return self->position;
    }
    case QEL_IO_CLOSE:
        ++self->closes;
        return 0;
    default:
        return -1;
    }
}

const char *kindName(Kind kind) {
    switch (kind) {
    case Kind::File:
        return "File";
    case Kind::Memory:
        return "Memory";
    case Kind::Callback:
        return "Callback";
    }
    return "?";
}

// The process id keeps test programs that run at the same time apart, and the counter separates
// paths within one process. A leftover file of that name is removed, so a test starts without one.
TempPath::TempPath(const std::string &stem) {
    static std::atomic<int> counter{0};
    path_ = std::string(KUVET_TEST_WORK_DIR) + "/io-" + stem + "-" + std::to_string(getpid()) +
            "-" + std::to_string(counter++);
    unlink(path_.c_str());
}

TempPath::~TempPath() {
    unlink(path_.c_str());
}

// A failed assertion leaves only this function, and the calling test runs on. Such assertions also
// require the return type to be void.
void writeFile(const std::string &path, const Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

// A file that cannot be opened gives the same empty result as an empty file.
Bytes readFile(const std::string &path) {
    Bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    // An int, because a char could not tell the byte 0xFF from the end of the file.
    int c;
    while ((c = std::fgetc(f)) != EOF)
        out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

// GHND gives zeroed memory, so the slack behind content and marker needs no filling.
MemoryBlock::MemoryBlock(const Bytes &content, uint32_t slack, bool marker) {
    const uint32_t size = uint32_t(content.size()) + (marker ? 1 : 0) + slack;
    adopt(GlobalAlloc(GHND, size));
    if (!content.empty())
        std::memcpy(address, content.data(), content.size());
    if (marker)
        static_cast<uint8_t *>(address)[content.size()] = 0xFF;
}

MemoryBlock::MemoryBlock(uint32_t zeroBytes) {
    adopt(GlobalAlloc(GHND, zeroBytes));
}

// Only the address is kept. A stream may replace the block and store a new address, which would
// leave a remembered handle stale, so the destructor asks for the handle of the current address.
void MemoryBlock::adopt(uintptr_t handle) {
    address = GlobalLock(handle);
}

MemoryBlock::~MemoryBlock() {
    if (address != nullptr)
        GlobalFree(GlobalHandle(address));
}

// Points at the member and not at the block, so this object must stay in place while a stream uses
// the descriptor.
QELOPENSTRUCT MemoryBlock::descriptor(int32_t growBy) {
    QELOPENSTRUCT d{};
    d.source = reinterpret_cast<intptr_t>(&address);
    d.size = static_cast<int32_t>(size());
    d.growBy = growBy;
    return d;
}

Bytes MemoryBlock::bytes() const {
    const auto *p = static_cast<const uint8_t *>(address);
    return Bytes(p, p + size());
}

TestStream::TestStream(Kind kind, const Bytes &content, uint32_t mode, int32_t growBy)
    : kind_(kind) {
    switch (kind) {
    case Kind::File:
        path_ = std::make_unique<TempPath>("stream");
        writeFile(path_->str(), content);
        handle_ = qelOpen(path_->c_str(), nullptr, mode);
        break;
    case Kind::Memory: {
        block_ = std::make_unique<MemoryBlock>(content);
        QELOPENSTRUCT d = block_->descriptor(growBy);
        handle_ = qelOpen(nullptr, &d, mode);
        break;
    }
    case Kind::Callback: {
        backing_.data = content;
        QELOPENSTRUCT d{};
        d.source = reinterpret_cast<intptr_t>(&backing_);
        d.ioProc = &IoBacking::proc;
        handle_ = qelOpen(nullptr, &d, mode);
        break;
    }
    }
    // A constructor cannot use the fatal assertions, so a failed open is recorded and the test
    // goes on with a handle of 0.
    EXPECT_NE(handle_, 0u) << kindName(kind);
}

int32_t TestStream::close() {
    const int32_t result = qelClose(handle_);
    // Cleared so that the destructor does not close the handle a second time.
    handle_ = 0;
    return result;
}

Bytes TestStream::closeAndContents() {
    // The close has to come first: it completes the content and, on a written memory stream, adds
    // the end marker that is stripped below.
    EXPECT_EQ(close(), 0);
    switch (kind_) {
    case Kind::File:
        return readFile(path_->str());
    case Kind::Callback:
        return backing_.data;
    case Kind::Memory: {
        // The image: content, end marker, zeros.
        Bytes image = block_->bytes();
        // Removes the zeros and then the marker. Zeros that belong to the content survive because
        // the marker stands behind them: 1, 0, FF, 0, 0 becomes 1, 0.
        while (!image.empty() && image.back() == 0)
            image.pop_back();
        if (!image.empty())
            image.pop_back();
        return image;
    }
    }
    return {};
}

TestStream::~TestStream() {
    if (handle_ != 0)
        qelClose(handle_);
}

StreamFields fields(uintptr_t handle) {
    const auto *r = static_cast<const kv::io::QELSTREAM *>(GlobalLock(handle));
    // The values are matched to the members of StreamFields by position, so the two orders must
    // change together. The result is a copy and does not follow later calls.
    return {r->bufPos, r->bufEnd, r->bufLast, r->bufBase,   r->fileNext,
            r->dirty,  r->length, r->error,   r->lineFormat};
}

// Copies from the start of the window without checking the count, so the caller must not ask for
// more than the buffer holds.
Bytes windowBytes(uintptr_t handle, int32_t count) {
    const auto *r = static_cast<const kv::io::QELSTREAM *>(GlobalLock(handle));
    const auto *w = static_cast<const uint8_t *>(GlobalLock(r->hBuf));
    return Bytes(w, w + count);
}

int32_t errorFlag(uintptr_t handle) {
    return static_cast<kv::io::QELSTREAM *>(GlobalLock(handle))->error;
}

} // namespace kv::test
