// vordel-zopfli: compresses one chunk of a PNG's zlib stream with zopfli for
// the driver, in a process of its own.  libzopfli ends the process with
// exit() when an allocation fails and grows its output with unchecked
// realloc; here that ends only this process, and the driver writes the
// chunk with zlib instead.  Standard input is the driver's socket (request
// and answer, driver/zopfli_protocol.h); nothing else is read or written.
#include "driver/zopfli_protocol.h"
#include "port/write_all.h"

#include <atomic>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zopfli/deflate.h>

namespace {

using namespace vordel;

bool readAll(int fd, void *data, size_t size) {
    return kv::readAll(fd, data, size);
}

// MSG_NOSIGNAL: a driver that went away is a failed answer, not a SIGPIPE.
bool writeAll(int fd, const void *data, size_t size) {
    return kv::transferAll([fd](uint8_t *p, size_t n) { return send(fd, p, n, MSG_NOSIGNAL); },
                           static_cast<uint8_t *>(const_cast<void *>(data)), size);
}

// An empty stored block after the deflate bits that end at bit `bp` of the
// last byte: its three header bits (not final, stored), zeros to the byte's
// end, then LEN 0 and NLEN 0xFFFF.  False without memory.
bool endWithEmptyStoredBlock(unsigned char bp, unsigned char **out, size_t *size) {
    const size_t headerBytes = bp == 0 ? 1 : bp <= 5 ? 0 : 1; // the 3 bits fit in the last byte?
    unsigned char *grown = static_cast<unsigned char *>(realloc(*out, *size + headerBytes + 4));
    if (grown == nullptr)
        return false;
    *out = grown;
    if (headerBytes == 1)
        grown[(*size)++] = 0; // the bits are zero; a new byte holds them or their rest
    const unsigned char marker[4] = {0x00, 0x00, 0xFF, 0xFF};
    memcpy(grown + *size, marker, 4);
    *size += 4;
    return true;
}

// One part's answer: deflate data ending at bit `bp` of its last byte.
struct Part {
    size_t start = 0, end = 0; // in the input, window included
    unsigned char bp = 0;
    unsigned char *out = nullptr;
    size_t size = 0;
};

struct Work {
    const ZopfliOptions *options = nullptr;
    const unsigned char *in = nullptr;
    Part *parts = nullptr;
    size_t count = 0;
    bool last = false;
    std::atomic<size_t> next{0};
};

// Each thread takes the next part not yet taken; zopfli reads the 32 KB
// before a part as its window, so the parts join into one stream.
void *compressParts(void *data) {
    Work &work = *static_cast<Work *>(data);
    for (size_t i; (i = work.next.fetch_add(1)) < work.count;) {
        Part &part = work.parts[i];
        const bool final = work.last && i + 1 == work.count;
        ZopfliDeflatePart(work.options, 2, final, work.in, part.start, part.end, &part.bp,
                          &part.out, &part.size);
    }
    return nullptr;
}

// Runs the parts on `threads` threads (this one among them); fewer when a
// thread cannot be started.
void runParts(Work &work, unsigned threads) {
    pthread_t started[kZopfliMostThreads];
    unsigned count = 0;
    while (count + 1 < threads &&
           pthread_create(&started[count], nullptr, compressParts, &work) == 0)
        ++count;
    compressParts(&work);
    for (unsigned i = 0; i < count; ++i)
        pthread_join(started[i], nullptr);
}

} // namespace

int main() {
    const int fd = 0;
    ZopfliRequest request;
    if (!readAll(fd, &request, sizeof request) || request.magic != kZopfliRequestMagic ||
        request.size > kZopfliMostInput || request.dictionarySize > kZopfliMostWindow ||
        request.iterations < 1 || request.iterations > 1000 || request.threads < 1 ||
        request.threads > kZopfliMostThreads ||
        (request.partSize != 0 && request.partSize < kZopfliMostWindow))
        return 2;
    const size_t total = size_t(request.dictionarySize) + size_t(request.size);
    unsigned char *in = static_cast<unsigned char *>(malloc(total > 0 ? total : 1));
    if (in == nullptr || !readAll(fd, in, total))
        return 3;
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = int(request.iterations);
    const size_t partSize = request.partSize > 0 ? request.partSize : request.size;
    const size_t count = request.size == 0 ? 1 : (request.size + partSize - 1) / partSize;
    Part *parts = static_cast<Part *>(calloc(count, sizeof(Part)));
    if (parts == nullptr)
        return 3;
    for (size_t i = 0; i < count; ++i) {
        parts[i].start = request.dictionarySize + i * partSize;
        parts[i].end = i + 1 == count ? total : parts[i].start + partSize;
    }
    Work work;
    work.options = &options;
    work.in = in;
    work.parts = parts;
    work.count = count;
    work.last = request.last != 0;
    runParts(work, request.threads);
    free(in);
    // Every part but the stream's last ends with an empty stored block, on
    // a byte: the next part starts there.
    int status = 0;
    size_t size = 0;
    for (size_t i = 0; status == 0 && i < count; ++i)
        if ((!work.last || i + 1 < count) &&
            !endWithEmptyStoredBlock(parts[i].bp, &parts[i].out, &parts[i].size))
            status = 4;
        else
            size += parts[i].size;
    ZopfliAnswer answer;
    answer.size = size;
    if (status == 0 && !writeAll(fd, &answer, sizeof answer))
        status = 5;
    for (size_t i = 0; status == 0 && i < count; ++i)
        if (!writeAll(fd, parts[i].out, parts[i].size))
            status = 5;
    for (size_t i = 0; i < count; ++i)
        free(parts[i].out);
    free(parts);
    return status;
}
