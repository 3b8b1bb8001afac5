/*
 * Gathers chunks in one block that grows by doubling, so few appends have to reallocate.
 */
#include "hosts/gdk-pixbuf/input_bytes.h"

#include "hosts/common/memory_input.h"

#include <string.h>

using kv::host::kMaxMemoryInput;

bool InputBytes::append(const guchar *bytes, size_t count) {
    // Subtracting avoids overflow in the sum; size_ never passes the limit.
    if (count > kMaxMemoryInput - size_)
        return false;
    if (size_ + count > capacity_) {
        size_t wanted = capacity_ ? capacity_ : 64 * 1024;
        // From 64 KiB, a need of 200 KiB goes through 128 to 256.
        while (wanted < size_ + count)
            wanted = wanted * 2 > kMaxMemoryInput ? kMaxMemoryInput : wanted * 2;
        if (!reserve(wanted))
            return false;
    }
    memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
}

bool InputBytes::reserve(size_t bytes) {
    if (bytes <= capacity_)
        return true;
    auto *grown = static_cast<guchar *>(g_try_realloc(data_, bytes));
    // The old block is still valid and owned here.
    if (grown == nullptr)
        return false;
    data_ = grown;
    capacity_ = bytes;
    return true;
}
