// docClose: the end of a stream's inner handle.
#include "storage/stream.h"

#include "storage/document.h"
#include "storage/writer.h"

#include <kuvet/storage.h>

namespace kv::storage {

// Finishes the stream of an inner handle and frees what it owns.  A stream
// that was opened for reading writes nothing.
int32_t docCloseStream(uintptr_t inner) {
    // A created stream places its pending data first (storage/stream_finish.cpp).
    if (const QELSTREAM *s = io::lockStream(inner); s != nullptr && isCreatedStream(*s))
        return closeCreatedStream(inner);
    releaseInner(inner);
    return 1;
}

} // namespace kv::storage

extern "C" int32_t docClose(uintptr_t handle) {
    using namespace kv::storage;
    QELSTREAM *s = kv::io::lockStream(handle);
    // Only an inner handle is ours to end: a callback handle, a storage or a
    // container given here by mistake is left as it is.
    if (s == nullptr || !isInnerStream(*s))
        return -1;
    return docCloseStream(handle);
}
