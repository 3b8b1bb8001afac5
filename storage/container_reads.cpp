/*
 * openContainerReader settles once how a container is read, and readerSource wraps that choice in
 * a ByteSource whose callback, readContainer, dispatches each read on it. The three read functions
 * share one contract: they return the bytes delivered, and a short count or 0 stands for both the
 * end of the data and an error. The descriptor and the memory block are borrowed from the
 * container, so it must outlive the reader; only the private record is the reader's own.
 */
#include "storage/container.h"

#include "storage/document.h"

#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::storage {

namespace {

size_t readFile(const ContainerReader &r, uint64_t offset, uint8_t *destination, size_t count) {
    size_t done = 0;
    while (done < count) {
        // pread may deliver less than asked, so the loop goes on from done; an interrupted call is
        // repeated, and an error after some bytes still returns those.
        const ssize_t got = pread(r.descriptor, destination + done, count - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t readMemory(const ContainerReader &r, uint64_t offset, uint8_t *destination, size_t count) {
    // This test keeps the subtraction below from wrapping. With length 100, a read of 20 at offset
    // 90 gets 10 bytes.
    if (offset >= r.length)
        return 0;
    const uint64_t available = r.length - offset;
    const size_t n = count < available ? count : static_cast<size_t>(available);
    std::memcpy(destination, r.memory + offset, n);
    return n;
}

// Through the private record: its positions are signed 32-bit.
size_t readRecord(const ContainerReader &r, uint64_t offset, uint8_t *destination, size_t count) {
    if (offset > uint64_t{io::kMaxPosition})
        return 0;
    const uint64_t room = uint64_t{io::kMaxPosition} - offset;
    const int32_t wanted = static_cast<int32_t>(count < room ? count : room);
    const int32_t at = static_cast<int32_t>(offset);
    // Each read seeks first, so the position an earlier one left behind does not matter; at
    // kMaxPosition itself room is 0 and nothing is read.
    if (wanted <= 0 || qelSeek(r.record, at, QEL_SEEK_SET) != at)
        return 0;
    const int32_t got = qelRead(r.record, destination, wanted);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

size_t readContainer(void *context, uint64_t offset, void *destination, size_t count) {
    const auto *r = static_cast<const ContainerReader *>(context);
    auto *to = static_cast<uint8_t *>(destination);
    switch (r->way) {
    case ContainerReader::Way::kFile:
        return readFile(*r, offset, to, count);
    case ContainerReader::Way::kMemory:
        return readMemory(*r, offset, to, count);
    case ContainerReader::Way::kRecord:
        return readRecord(*r, offset, to, count);
    }
    return 0;
}

// A file whose bytes pread can reach at their offsets: a regular file open
// for reading.
bool readableAtOffsets(const QELSTREAM &c, int *descriptor, uint64_t *length) {
    if (c.file == nullptr)
        return false;
    const int fd = fileno(c.file);
    struct stat info {};
    char probe;
    // The zero-byte pread tests reading at an offset without fetching data. The outputs are set
    // only after every test passes, so a refusal leaves the caller's defaults for the record
    // route.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || pread(fd, &probe, 0, 0) < 0)
        return false;
    *descriptor = fd;
    *length = static_cast<uint64_t>(info.st_size);
    return true;
}

} // namespace

bool openContainerReader(uintptr_t container, ContainerReader *reader) {
    QELSTREAM *c = io::lockStream(container);
    *reader = ContainerReader{ContainerReader::Way::kRecord, -1, nullptr, 0, kUnknownLength};
    if (c == nullptr)
        return false;
    if (isFileStream(*c)) {
        // Bytes the container's own window or stdio still hold go out first.
        if (io::isWritableMode(c->mode))
            FlushQelIO(container);
        // The length is taken after the flush, so it includes the bytes just written out. A file
        // refused here falls through to the private copy below.
        if (readableAtOffsets(*c, &reader->descriptor, &reader->length)) {
            reader->way = ContainerReader::Way::kFile;
            return true;
        }
    } else if (io::isMemory(*c)) {
        reader->way = ContainerReader::Way::kMemory;
        reader->memory = static_cast<const uint8_t *>(io::blockData(c->hBuf));
        // bufEnd is the index of the last byte: 511 means 512 bytes, and -1 an empty block.
        reader->length = c->bufEnd >= 0 ? static_cast<uint64_t>(c->bufEnd) + 1 : 0;
        return true;
    }
    reader->record = copyHandle(*c);
    if (reader->record == 0)
        return false;
    const int32_t end = qelSeek(reader->record, 0, QEL_SEEK_END);
    reader->length = end < 0 ? kUnknownLength : static_cast<uint64_t>(end);
    return true;
}

void closeContainerReader(ContainerReader *reader) {
    if (reader->record != 0)
        releaseCopy(reader->record);
    // Clearing the record makes a second close do nothing.
    reader->record = 0;
}

// The source keeps the reader's address and copies its length, so call this after
// openContainerReader and keep the reader in place while the source is used.
ByteSource readerSource(ContainerReader *reader) {
    return ByteSource{readContainer, reader, reader->length};
}

} // namespace kv::storage
