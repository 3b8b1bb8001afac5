// A read-only stdio stream behind the filter's callback-stream protocol.
#include "cli/long_path_input.h"

#include <cstdio>
#include <unistd.h>

namespace kv::cli {

namespace {

enum Operation : int32_t { kOpen = 1, kRead = 2, kWrite = 3, kSeek = 4, kClose = 5, kExists = 6 };

FILE *fileOf(intptr_t cookie) {
    return reinterpret_cast<FILE *>(cookie);
}

} // namespace

// The meaning of the arguments depends on the operation: first is the HostInput for kOpen, and for
// reading, seeking and closing the FILE pointer that kOpen returned; a and b are buffer and length
// for a read, a pointer to the offset and the origin for a seek.
intptr_t hostReadProcedure(intptr_t first, int32_t operation, intptr_t a, intptr_t b) {
    switch (operation) {
    case kOpen: {
        const auto *input = reinterpret_cast<const HostInput *>(first);
        if (input == nullptr || (b & 0xFF) != 0 || (b & 0x1000) != 0)
            return 0; // reading only
        return reinterpret_cast<intptr_t>(std::fopen(input->path, "rb"));
    }
    case kRead: {
        if (b <= 0)
            return 0;
        FILE *file = fileOf(first);
        const size_t got = std::fread(reinterpret_cast<void *>(a), 1, static_cast<size_t>(b), file);
        // A short count is not an error: with 40 bytes left, asking for 100 gives 40 and then 0 at
        // the end. -1 is returned only when nothing came and the stream has failed.
        return got == 0 && std::ferror(file) ? -1 : static_cast<intptr_t>(got);
    }
    case kWrite:
        return -1;
    case kSeek: {
        FILE *file = fileOf(first);
        const int32_t offset = *reinterpret_cast<const int32_t *>(a);
        if (fseeko(file, offset, static_cast<int>(b)) != 0)
            return -1;
        return static_cast<intptr_t>(ftello(file));
    }
    case kClose:
        std::fclose(fileOf(first));
        return 0;
    case kExists:
        return a != 0 && access(reinterpret_cast<const char *>(a), R_OK) == 0 ? 1 : -1;
    default:
        return 0; // delete and anything else: refused
    }
}

} // namespace kv::cli
