#include "driver/core_count.h"

#include "driver/control_group.h"

#include <sched.h>
#include <unistd.h>

namespace vordel {
namespace {

int affinityCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? int(online) : 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

} // namespace

// The mask is asked each time (a process may be moved to other CPUs); the
// group is the one read once.
int availableCores() {
    const int affinity = affinityCores();
    const int quota = controlGroupCpuCores();
    return quota > 0 && quota < affinity ? quota : affinity;
}

} // namespace vordel
