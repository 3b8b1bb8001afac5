// Every byte of a created document reaches the container here.
//
// The document keeps its own end offset instead of trusting the container's
// position, so a host or a reader that moves the container in between
// cannot make the writer put a sector where its number says it is not.
#include "storage/writer.h"

#include <kuvet/stream.h>

#include <cerrno>
#include <unistd.h>

namespace kv::storage {

namespace {

const uint8_t kZeroSector[kLargestSectorSize] = {};

// Puts the container at offset; a position query costs no I/O, so the seek
// is only made when something moved it.
bool placeContainer(uintptr_t container, int32_t offset) {
    if (qelSeek(container, 0, QEL_SEEK_CUR) == offset)
        return true;
    return qelSeek(container, offset, QEL_SEEK_SET) == offset;
}

bool fail(Document *w) {
    w->container.failed = 1;
    return false;
}

bool isFileContainer(uintptr_t container) {
    const QELSTREAM *c = io::lockStream(container);
    return c != nullptr && !io::isCallback(*c) && !io::isMemory(*c);
}

// Bytes at an offset the container's own positions cannot reach.  An I/O
// procedure that does not take them (one that does not know
// QEL_IO_WRITE_AT answers -1) is noted, for the commit's reason.
bool writeFar(Document &w, uintptr_t container, int64_t offset, const void *data, int32_t count) {
    QELSTREAM *c = io::lockStream(container);
    if (c == nullptr || io::isMemory(*c))
        return false;
    if (io::isCallback(*c)) {
        QELWRITEAT request{offset, data, count};
        if (c->ioProc(c->ioCookie, QEL_IO_WRITE_AT, reinterpret_cast<intptr_t>(&request), 0) ==
            count)
            return true;
        w.container.farWriteRefused = 1;
        return false;
    }
    // What the stream's window and stdio hold goes out first: both write
    // to the same file.
    if (FlushQelIO(container) < 0)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (int32_t done = 0; done < count;) {
        const ssize_t n = pwrite(fileno(c->file), bytes + done, static_cast<size_t>(count - done),
                                 static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<int32_t>(n);
    }
    return true;
}

// count bytes at offset, through the container's own calls where they reach.
bool writeAt(Document &w, uintptr_t container, int64_t offset, const void *data, int32_t count) {
    if (offset + count <= io::kMaxPosition)
        return placeContainer(container, static_cast<int32_t>(offset)) &&
               qelWrite(container, data, count) == count;
    return writeFar(w, container, offset, data, count);
}

} // namespace

bool appendToContainer(const QELSTREAM &s, const void *data, int32_t count) {
    Document *w = documentOf(s);
    // A 4096-byte-sector document may pass 2 GB; sector numbers stop below
    // the special values either way.
    const int64_t most = w->geometry.sizeHighCounts
                             ? static_cast<int64_t>(kDifatSect - 1) * w->geometry.sectorSize
                             : int64_t{io::kMaxPosition};
    if (count > most - w->container.endOffset ||
        !writeAt(*w, s.container, w->container.endOffset, data, count))
        return fail(w);
    w->container.endOffset += count;
    return true;
}

bool appendZeroSector(const QELSTREAM &s) {
    return appendToContainer(s, kZeroSector,
                             static_cast<int32_t>(documentOf(s)->geometry.sectorSize));
}

bool writeInContainer(const QELSTREAM &s, int64_t offset, const void *data, int32_t count) {
    Document *w = documentOf(s);
    if (offset < 0 || count > w->container.endOffset - offset ||
        !writeAt(*w, s.container, offset, data, count))
        return fail(w);
    return true;
}

bool flushContainer(const QELSTREAM &s) {
    // A memory block would grow (and be copied) on every flush, and with no
    // growth allowed the flush fails; it has nothing to write out anyway.
    if (!isFileContainer(s.container))
        return true;
    return FlushQelIO(s.container) >= 0 || fail(documentOf(s));
}

bool placeAtEnd(const QELSTREAM &s) {
    // Past what the container's positions reach, nothing is placed: the
    // far writes name their offsets.
    const int64_t end = documentOf(s)->container.endOffset;
    return end > io::kMaxPosition || placeContainer(s.container, static_cast<int32_t>(end)) ||
           fail(documentOf(s));
}

} // namespace kv::storage
