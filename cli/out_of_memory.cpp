#include "cli/out_of_memory.h"

#include <cstdio>
#include <new>

namespace kv::cli {

void throwIfMemoryFailed() {
    if (memoryFailed())
        throw std::bad_alloc();
}

void printMemoryRanOut(const char *what) {
    if (what != nullptr)
        std::fprintf(stderr, "kuvet: %s: %s\n", what, kMemoryRanOut);
    else
        std::fprintf(stderr, "kuvet: %s\n", kMemoryRanOut);
}

} // namespace kv::cli
