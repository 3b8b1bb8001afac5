// The order of entry names: length first, then the simple uppercase of each
// UTF-16 unit.  It decides which names are the same name, and how every
// sibling tree the writer makes is sorted.
#ifndef KUVET_STORAGE_NAME_ORDER_H
#define KUVET_STORAGE_NAME_ORDER_H

#include <cstddef>
#include <cstdint>

namespace kv::storage {

// The simple uppercase of one UTF-16 unit (the unit itself when it has none).
uint16_t simpleUpper(uint16_t unit);

// Negative, 0 or positive as a sorts before, as the same name as, or after b.
int compareNames(const uint16_t *a, size_t aLength, const uint16_t *b, size_t bLength);

// The writer's total order: compareNames, and for names that are the same
// name under it (A and a), the order of their units with a unit below 256
// taken as a signed byte, as the 8-bit names were always ordered.  0 only
// for names of exactly the same units.
int treeOrder(const uint16_t *a, size_t aLength, const uint16_t *b, size_t bLength);

} // namespace kv::storage

#endif
