// qelSetEntryMeta: the class id, state bits and times of an entry of a
// document being created, set before the commit writes its directory.
#include "storage/stream.h"
#include "storage/writer.h"

#include <kuvet/storage.h>

#include <cstring>

namespace {

using namespace kv::storage;

// The created storage or stream that handle names, through a stream's
// callback handle to its inner one.
QELSTREAM *createdEntryHandle(uintptr_t handle) {
    QELSTREAM *s = kv::io::lockStream(handle);
    if (s != nullptr && isCreatedStorage(*s))
        return s;
    const uintptr_t inner = innerHandleOf(handle);
    s = inner != 0 ? kv::io::lockStream(inner) : nullptr;
    return s != nullptr && isCreatedStream(*s) ? s : nullptr;
}

double timeField(uint64_t filetime) {
    double v; // the writer moves a FILETIME's 8 bytes as a real
    std::memcpy(&v, &filetime, sizeof v);
    return v;
}

} // namespace

extern "C" int32_t qelSetEntryMeta(uintptr_t handle, const QELENTRYMETA *meta, uint32_t fields) {
    QELSTREAM *s = createdEntryHandle(handle);
    if (s == nullptr || meta == nullptr || documentOf(*s)->handles.committed)
        return -1;
    DIRENTRY &e = entryOf(*s);
    if (fields & QEL_META_CLASSID)
        std::memcpy(e.abClassId, meta->classId, sizeof e.abClassId);
    if (fields & QEL_META_STATEBITS)
        e.dwStateBits = meta->stateBits;
    if (fields & QEL_META_CREATIONTIME)
        e.dCreationTime = timeField(meta->creationTime);
    if (fields & QEL_META_MODIFIEDTIME)
        e.dModifiedTime = timeField(meta->modifiedTime);
    return 0;
}
