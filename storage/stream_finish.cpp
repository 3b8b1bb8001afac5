// Closing a created stream places what is still pending: the rest of a
// regular stream in more sectors, or the whole of a small one in the mini
// stream.
#include "storage/writer.h"

#include <kuvet/storage.h>

namespace kv::storage {

namespace {

void placePending(uintptr_t inner, QELSTREAM *s) {
    // A seek back within the pending part must not cut off what was
    // written after it.
    if (s->bufEnd > s->bufPos)
        s->bufPos = s->bufEnd;
    const uint64_t size = entrySize64(entryOf(*s));
    if (size > documentOf(*s)->header.dwMiniStreamCutoff)
        qelDocWriteToFAT(inner);
    else
        qelDocWriteToMiniFAT(inner);
    // Other readers take a free start sector for damage: an empty stream's
    // chain ends at once.  (The writers mark the document failed when data
    // did not reach the container, so nothing is lost unreported.)
    if (entrySize64(entryOf(*s)) == 0)
        entryOf(*s).dwStartSector = kEndOfChain;
}

} // namespace

int32_t closeCreatedStream(uintptr_t inner) {
    QELSTREAM *s = io::lockStream(inner);
    Document *w = documentOf(*s);
    // After the commit the document is written: the stream's data can no
    // longer be placed, and the commit has reported it.
    if (!w->handles.committed)
        placePending(inner, s);
    releasePendingData(s);
    s->docCookie = 0;
    --w->handles.openStreams;
    --w->handles.live;
    releaseIfUnused(*s);
    GlobalFree(inner);
    return 1;
}

} // namespace kv::storage
