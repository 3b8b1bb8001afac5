// The registered calls behind redirected handles.
#include "io/redirect.h"

#include <atomic>

namespace kv::io {

namespace {

// Only the address is kept, so the table must outlive its registration and any call still using
// it.
std::atomic<const RedirectCalls *> registered{nullptr};

} // namespace

void registerRedirectCalls(const RedirectCalls *calls) {
    // Pairs with the acquire loads below, making table contents written beforehand visible to
    // their threads.
    registered.store(calls, std::memory_order_release);
}

int32_t redirectedRead(uintptr_t handle, void *destination, uint32_t count) {
    // One load serves both test and call, so registering null meanwhile cannot come between them.
    const RedirectCalls *calls = registered.load(std::memory_order_acquire);
    return calls != nullptr ? calls->read(handle, destination, count) : -1;
}

int32_t redirectedSeek(uintptr_t handle, int32_t offset, int32_t origin) {
    const RedirectCalls *calls = registered.load(std::memory_order_acquire);
    // Before any registration, or after a null one, the result is -1.
    return calls != nullptr ? calls->seek(handle, offset, origin) : -1;
}

} // namespace kv::io
