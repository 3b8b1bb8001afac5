/*
 * Decides whether a failed library call ran out of memory, by errno first and then by the reason
 * function stored through useLibraryReasons(). Until one is stored, errno alone decides.
 */
#include "cli/out_of_memory.h"

#include <cstdio>
#include <new>

namespace kv::cli {

namespace {

int32_t (*libraryReason)(KUVETREASON *) = nullptr;

} // namespace

void useLibraryReasons(int32_t (*lastReason)(KUVETREASON *)) {
    libraryReason = lastReason;
}

bool memoryFailed() {
    // Read before libraryReason is called, since a call may change errno.
    if (errno == ENOMEM)
        return true;
    if (libraryReason == nullptr)
        return false;
    KUVETREASON reason{};
    return libraryReason(&reason) == KUVET_REASON_NO_MEMORY || reason.nErrno == ENOMEM;
}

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
