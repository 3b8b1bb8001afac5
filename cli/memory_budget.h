// How much memory the conversions of one batch may hold at once: a share of
// what the machine (or the process's cgroup) has.  A conversion that holds
// its whole picture waits for its share before it starts, so a batch of
// large WebP pictures runs fewer at a time instead of running out of memory;
// one that needs more than the whole budget runs when nothing else holds any.
#ifndef KUVET_CLI_MEMORY_BUDGET_H
#define KUVET_CLI_MEMORY_BUDGET_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kv::cli {

class MemoryBudget {
  public:
    explicit MemoryBudget(uint64_t limit) : limit_(limit) {}

    // Blocks until `bytes` fit beside what others hold (or nothing is held);
    // false, holding nothing, when a cancel came first.
    bool acquire(uint64_t bytes);
    void release(uint64_t bytes);
    uint64_t limit() const { return limit_; }

  private:
    const uint64_t limit_;
    uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

// Half of the physical memory, or of the control group's memory.max when
// lower (control_group.h).
uint64_t batchMemoryLimit();

} // namespace kv::cli

#endif
