// The control group this process runs in, as /proc/self/cgroup names it,
// read once per process for everything that asks what the group allows
// (the cores of core_count.h, the host's memory budget): cgroup v2's
// unified folder, and cgroup v1's cpu controller folder where there is one.
#ifndef KUVET_DRIVER_CONTROL_GROUP_H
#define KUVET_DRIVER_CONTROL_GROUP_H

#include <stdint.h>

namespace vordel {

// The smallest CPU quota (cgroup v2 cpu.max) of this process's group and
// the groups above it, else v1's cfs_quota_us over cfs_period_us, in whole
// cores rounded up; 0 for no quota.
int controlGroupCpuCores();

// The smallest memory.max (cgroup v2) of this process's group and the
// groups above it, in bytes; 0 for no limit.
uint64_t controlGroupMemoryLimit();

// A quota as "QUOTA PERIOD" (cgroup v2's cpu.max: "max 100000",
// "150000 100000"; v1's cfs_quota_us and cfs_period_us joined: "-1 100000"),
// in whole cores rounded up; 0 for no limit or a text it does not read.
int coresOfCpuMax(const char *text);

// The v2 folder and the v1 cpu folder named by `groups` (the text of
// /proc/self/cgroup), each "" when it names none; `v2` of `size` bytes
// becomes "/sys/fs/cgroup/PATH", `v1Cpu` the "/PATH" below a cpu mount.
void parseControlGroups(const char *groups, char *v2, char *v1Cpu, unsigned size);

} // namespace vordel

#endif
