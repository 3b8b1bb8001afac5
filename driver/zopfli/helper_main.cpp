// vordel-zopfli: compresses one chunk of a PNG's zlib stream with zopfli for
// the driver, in a process of its own.  libzopfli ends the process with
// exit() when an allocation fails and grows its output with unchecked
// realloc; here that ends only this process, and the driver writes the
// chunk with zlib instead.  Standard input is the driver's socket (request
// and answer, driver/zopfli_protocol.h); nothing else is read or written.
#include "driver/zopfli_protocol.h"
#include "port/write_all.h"

#include <errno.h>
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

} // namespace

int main() {
    const int fd = 0;
    ZopfliRequest request;
    if (!readAll(fd, &request, sizeof request) || request.magic != kZopfliRequestMagic ||
        request.size > kZopfliMostInput || request.dictionarySize > kZopfliMostWindow ||
        request.iterations < 1 || request.iterations > 1000)
        return 2;
    const size_t total = size_t(request.dictionarySize) + size_t(request.size);
    unsigned char *in = static_cast<unsigned char *>(malloc(total > 0 ? total : 1));
    if (in == nullptr || !readAll(fd, in, total))
        return 3;
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = int(request.iterations);
    unsigned char bp = 0;
    unsigned char *out = nullptr;
    size_t size = 0;
    ZopfliDeflatePart(&options, 2, request.last != 0, in, request.dictionarySize, total, &bp, &out,
                      &size);
    free(in);
    int status = 0;
    if (request.last == 0 && !endWithEmptyStoredBlock(bp, &out, &size))
        status = 4;
    ZopfliAnswer answer;
    answer.size = size;
    if (status == 0 && (!writeAll(fd, &answer, sizeof answer) || !writeAll(fd, out, size)))
        status = 5;
    free(out);
    return status;
}
