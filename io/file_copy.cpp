// qelCopy: one named file copied to another through two file streams.
#include <kuvet/stream.h>

#include <cstdint>
#include <sys/stat.h>

namespace {

constexpr int32_t kCopyChunk = 4096;
constexpr uint32_t kCopyDestinationMode = QEL_MODE_TRUNCATE | QEL_MODE_CREATE; // 0x1001

// Copying a file onto itself would truncate it before the first read.
bool sameFile(const char *a, const char *b) {
    struct stat sa {
    }, sb{};
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

// The result is the bytes written minus the bytes read (0 for a whole
// copy), or -1 when nothing could be copied safely: a source that does not
// open (the destination is then left untouched), a destination that does
// not open, a failed read, or a destination whose final flush or close
// failed.
extern "C" int32_t qelCopy(const char *source, const char *destination) {
    if (source == nullptr || destination == nullptr || sameFile(source, destination))
        return -1;
    const uintptr_t in = qelOpen(source, nullptr, QEL_MODE_READ);
    if (in == 0)
        return -1;
    const uintptr_t out = qelOpen(destination, nullptr, kCopyDestinationMode);
    if (out == 0) {
        qelClose(in);
        return -1;
    }
    unsigned char chunk[kCopyChunk];
    int64_t readTotal = 0, writeTotal = 0;
    bool failed = false;
    for (;;) {
        const int32_t got = qelRead(in, chunk, kCopyChunk);
        if (got < 0)
            failed = true;
        if (got <= 0)
            break;
        writeTotal += qelWrite(out, chunk, got);
        readTotal += got;
    }
    if (qelClose(out) != 0)
        failed = true;
    qelClose(in);
    if (failed)
        return -1;
    const int64_t difference = writeTotal - readTotal;
    return difference < INT32_MIN ? INT32_MIN : static_cast<int32_t>(difference);
}
