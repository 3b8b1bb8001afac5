// The two-handle scheme of a stream inside a document: the caller holds a
// callback stream whose I/O procedure is docDispatch and whose cookie is a
// small block holding the stream's inner handle.
#ifndef KUVET_STORAGE_STREAM_H
#define KUVET_STORAGE_STREAM_H

#include <cstdint>

namespace kv::storage {

// A pointer-sized block (flags 66) holding the inner handle; 0 without memory.
uintptr_t docMakeCookie(uintptr_t inner);

// The I/O procedure of every stream inside a document.
intptr_t docDispatch(intptr_t cookie, int32_t operation, intptr_t a, intptr_t b);

// Opens the callback handle over an inner handle whose cookie is made; 0
// when it cannot be had.  mode is 0 for an opened stream, 1 for a created one.
uintptr_t openCallbackHandle(uintptr_t cookie, uint32_t mode);

// True for a callback handle made by openCallbackHandle.
bool isDocumentStream(uintptr_t handle);

// The inner handle behind such a callback handle; 0 for any other handle.
uintptr_t innerHandleOf(uintptr_t handle);

// How far a stream opened here reads: as the interface's calls do (2 GiB - 1
// bytes at most), or the whole of it (qelOpenEntry64).
enum class StreamReach { kInterface, kWhole };

// Follows the chain of the inner handle's stream once (as far as it is
// read) and attaches it as docChain; false without memory.
bool attachStreamChain(uintptr_t inner, const char *name, StreamReach reach);

// Frees what an opened stream's inner handle owns, and its record.
void releaseInner(uintptr_t inner);

// Opens a stream of the opened storage: locate(inner, key) fills the new
// inner handle's entry fields and returns true when the entry is there
// (setting the reason when it is not); name is what reasons call the
// stream.  The callback handle, or 0.
using StreamLocator = bool (*)(uintptr_t inner, const void *key);
uintptr_t openDocumentStream(uintptr_t storage, StreamLocator locate, const void *key,
                             const char *name, StreamReach reach = StreamReach::kInterface);

} // namespace kv::storage

#endif
