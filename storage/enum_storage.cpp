// qelEnumStorage: the entries directly inside a storage, each once.
#include "storage/document.h"
#include "storage/enum_created.h"
#include "storage/writer.h"

#include <kuvet/storage.h>

namespace {

struct EnumContext {
    QELENUMPROC visit;
    void *context;
};

// Hands the walk's raw record to the caller's procedure. The decoded entry lives on this stack
// frame, so the name pointer the procedure gets is good only during the call.
int visitEntry(void *context, uint32_t index, const uint8_t *raw) {
    const auto *e = static_cast<const EnumContext *>(context);
    // A missing procedure answers like one that returns 0 for each entry.
    if (e->visit == nullptr)
        return 0;
    kv::storage::DIRENTRY entry;
    kv::storage::decodeDirEntry(raw, &entry);
    return e->visit(e->context, index, reinterpret_cast<const char *>(entry.abName),
                    entry.bObjectType, entry.dwStreamSize) != 0;
}

} // namespace

extern "C" int32_t qelEnumStorage(uintptr_t storage, QELENUMPROC visit, void *context) {
    using namespace kv::storage;
    QELSTREAM *s = kv::io::lockStream(storage);
    // A storage being created goes to its own enumeration; the sibling walk below is for opened
    // storages only.
    if (s != nullptr && isCreatedStorage(*s))
        return enumCreatedStorage(*s, visit, context);
    if (s == nullptr || !isOpenedStorage(*s))
        return -1;
    EnumContext e{visit, context};
    const int32_t visited =
        walkSiblings(directoryOf(*s), s->searchStart, WalkOrder::kInOrder, visitEntry, &e);
    return visited;
}
