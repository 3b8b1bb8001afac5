// qelEnumStorage on a storage being created: its entries as they stand in
// memory, in the order they were created (entry numbers only grow), each
// with the bytes written to it so far, pending ones included.
#include "storage/enum_created.h"

#include "storage/grow_array.h"
#include "storage/sibling_tree.h"
#include "storage/writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kv::storage {

namespace {

// The entry numbers of the sibling tree under entry parent, in any order.
// The writer hangs each entry once, so the walk meets each once; it still
// stops after as many entries as the document has.  False without memory.
bool childrenOf(const EntryTable &entries, uint32_t count, uint32_t parent, uint32_t **found,
                size_t *foundCount) {
    uint32_t *stack = nullptr;
    size_t depth = 0, stackCapacity = 0, capacity = 0;
    bool ok = true;
    auto push = [&](uint32_t index) {
        if (index >= count)
            return true;
        if (depth == stackCapacity && !growArray(&stack, &stackCapacity, 16))
            return false;
        stack[depth++] = index;
        return true;
    };
    ok = push(entries[parent].dwChild);
    while (ok && depth > 0 && *foundCount < count) {
        const uint32_t index = stack[--depth];
        if (*foundCount == capacity && !growArray(found, &capacity, 16)) {
            ok = false;
            break;
        }
        (*found)[(*foundCount)++] = index;
        ok = push(entries[index].dwLeftSibling) && push(entries[index].dwRightSibling);
    }
    std::free(stack);
    return ok;
}

} // namespace

// The visitor may create entries in the same document, which can move the
// entries' block list: the entries to visit are fixed first (those created during
// the listing are not in it), each is looked up again when its turn comes,
// and the visitor gets a copy of its name that nothing can move.
int32_t enumCreatedStorage(const QELSTREAM &s, QELENUMPROC visit, void *context) {
    uint32_t *found = nullptr;
    size_t count = 0;
    if (!childrenOf(entriesOf(s), entryCount(s), static_cast<uint32_t>(s.dirIndex), &found,
                    &count)) {
        std::free(found);
        return -1;
    }
    std::sort(found, found + count);
    int32_t visited = 0;
    for (size_t i = 0; i < count; ++i) {
        const DIRENTRY &e = entriesOf(s)[found[i]];
        // The 8-bit name: each unit narrowed to its low byte, as the reader
        // does; name, type and size are copies the visitor cannot move.
        uint16_t units[kMaxNameChars + 1];
        char name[kMaxNameChars + 1] = {};
        const size_t length = writerNameUnits(e, units);
        for (size_t j = 0; j < length && units[j] != 0; ++j)
            name[j] = static_cast<char>(units[j] & 0xFF);
        const int32_t type = e.bObjectType;
        const uint32_t size = e.dwStreamSize;
        ++visited;
        if (visit != nullptr && visit(context, found[i], name, type, size) != 0)
            break;
    }
    std::free(found);
    return visited;
}

} // namespace kv::storage
