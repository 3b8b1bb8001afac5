// The numbers a walk has met (sectors of a chain, entries of a sibling
// tree), one bit each below a bound the caller checks, so a link that turns
// back on what was met ends the walk instead of looping.
#ifndef KUVET_STORAGE_VISITED_SET_H
#define KUVET_STORAGE_VISITED_SET_H

#include "port/last_reason.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kv::storage {

class VisitedSet {
  public:
    VisitedSet() = default;
    explicit VisitedSet(size_t universe) { allocate(universe); }
    ~VisitedSet() { std::free(bits_); }
    VisitedSet(const VisitedSet &) = delete;
    VisitedSet &operator=(const VisitedSet &) = delete;

    // Room for the numbers below universe, all unmet; false without memory.
    bool allocate(size_t universe) {
        std::free(bits_);
        bits_ = static_cast<uint64_t *>(std::calloc(universe / 64 + 1, sizeof(uint64_t)));
        if (bits_ == nullptr)
            kv::noteNoMemory((universe / 64 + 1) * sizeof(uint64_t));
        return bits_ != nullptr;
    }
    bool ready() const { return bits_ != nullptr; }
    // Marks the number (below the universe) and tells whether it was new.
    bool insert(uint32_t number) {
        uint64_t &word = bits_[number / 64];
        const uint64_t bit = uint64_t{1} << (number % 64);
        const bool fresh = (word & bit) == 0;
        word |= bit;
        return fresh;
    }

  private:
    uint64_t *bits_ = nullptr;
};

} // namespace kv::storage

#endif
