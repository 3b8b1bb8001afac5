// Handles whose reads and seeks another layer serves.  A handle with
// docRedirect set is read and positioned by the calls registered here: the
// compound-document layer, which sits above this one, registers its reader
// and seeker when the library loads, so the stream layer needs nothing of it.
#ifndef KUVET_IO_REDIRECT_H
#define KUVET_IO_REDIRECT_H

#include <cstdint>

namespace kv::io {

struct RedirectCalls {
    // Count above 0; the bytes delivered, or -1.
    int32_t (*read)(uintptr_t handle, void *destination, uint32_t count);
    // The new position, or -1.
    int32_t (*seek)(uintptr_t handle, int32_t offset, int32_t origin);
};

// Registers the calls for every redirected handle (null: none).  Until
// something is registered, a redirected handle reads and seeks -1.
void registerRedirectCalls(const RedirectCalls *calls);

int32_t redirectedRead(uintptr_t handle, void *destination, uint32_t count);
int32_t redirectedSeek(uintptr_t handle, int32_t offset, int32_t origin);

} // namespace kv::io

#endif
