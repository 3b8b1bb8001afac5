/*
 * Admits conversions by bytes: acquire and release adjust one total under a mutex, and release
 * wakes the waiters to test it again.
 */
#include "cli/memory_budget.h"

#include "cli/signals.h"
#include "driver/control_group.h"

#include <chrono>
#include <unistd.h>

namespace kv::cli {

bool MemoryBudget::acquire(uint64_t bytes) {
    // With limit 100 and 70 held, 30 bytes pass and 31 wait. A request for 150 passes only at
    // held_ 0; clamping held_ then keeps the subtraction from wrapping.
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait wakes now and then to see a cancel, which no release signals.
    while (held_ != 0 && bytes > limit_ - std::min(held_, limit_)) {
        if (cancelRequested())
            return false;
        freed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    held_ += bytes;
    return true;
}

void MemoryBudget::release(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= std::min(bytes, held_);
    }
    freed_.notify_all();
}

uint64_t batchMemoryLimit() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    const uint64_t cgroup = vordel::controlGroupMemoryLimit();
    if (cgroup != 0 && (memory == 0 || cgroup < memory))
        memory = cgroup;
    // With neither size known, the limit is the largest number.
    return memory == 0 ? UINT64_MAX : memory / 2;
}

} // namespace kv::cli
