// Every byte of a created document reaches the container here.
//
// The document keeps its own end offset instead of trusting the container's
// position, so a host or a reader that moves the container in between
// cannot make the writer put a sector where its number says it is not.
#include "storage/writer.h"

#include <kuvet/stream.h>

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

bool fail(DocumentWriter *w) {
    w->failed = 1;
    return false;
}

bool isFileContainer(uintptr_t container) {
    const QELSTREAM *c = io::lockStream(container);
    return c != nullptr && !io::isCallback(*c) && !io::isMemory(*c);
}

} // namespace

bool appendToContainer(const QELSTREAM &s, const void *data, int32_t count) {
    DocumentWriter *w = writerOf(s);
    if (count > io::kMaxPosition - w->endOffset || !placeContainer(s.container, w->endOffset))
        return fail(w);
    if (qelWrite(s.container, data, count) != count)
        return fail(w);
    w->endOffset += count;
    return true;
}

bool appendZeroSector(const QELSTREAM &s) {
    return appendToContainer(s, kZeroSector,
                             static_cast<int32_t>(writerOf(s)->geometry.sectorSize));
}

bool writeInContainer(const QELSTREAM &s, int32_t offset, const void *data, int32_t count) {
    DocumentWriter *w = writerOf(s);
    if (offset < 0 || count > w->endOffset - offset)
        return fail(w);
    if (!placeContainer(s.container, offset) || qelWrite(s.container, data, count) != count)
        return fail(w);
    return true;
}

bool flushContainer(const QELSTREAM &s) {
    // A memory block would grow (and be copied) on every flush, and with no
    // growth allowed the flush fails; it has nothing to write out anyway.
    if (!isFileContainer(s.container))
        return true;
    return FlushQelIO(s.container) >= 0 || fail(writerOf(s));
}

bool placeAtEnd(const QELSTREAM &s) {
    return placeContainer(s.container, writerOf(s)->endOffset) || fail(writerOf(s));
}

} // namespace kv::storage
