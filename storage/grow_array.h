// Growing the malloc'd arrays the reader builds as it walks (a chain's
// sectors, a walk's stack, a name index): each growth doubles, so filling
// one costs a copy per doubling, not per element.
#ifndef KUVET_STORAGE_GROW_ARRAY_H
#define KUVET_STORAGE_GROW_ARRAY_H

#include "port/last_reason.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kv::storage {

// Makes room for more elements: first of them for an empty array, twice the
// capacity after that, never more than limit.  False without memory (the
// array is then as it was).
template <typename T>
bool growArray(T **items, size_t *capacity, size_t first, size_t limit = SIZE_MAX / sizeof(T)) {
    size_t wanted = *capacity == 0 ? first : *capacity * 2;
    if (wanted > limit)
        wanted = limit;
    void *grown = std::realloc(*items, wanted * sizeof(T));
    if (grown == nullptr) {
        kv::noteNoMemory(wanted * sizeof(T));
        return false;
    }
    *items = static_cast<T *>(grown);
    *capacity = wanted;
    return true;
}

} // namespace kv::storage

#endif
