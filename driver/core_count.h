// The cores this process may use, one count for the driver's compressing
// threads and the host's batch workers alike: the CPUs of its affinity
// mask, fewer when its control group's CPU quota allows less (a container's
// --cpus, systemd's CPUQuota), rounded up.  At least 1.
#ifndef KUVET_DRIVER_CORE_COUNT_H
#define KUVET_DRIVER_CORE_COUNT_H

namespace vordel {

int availableCores();

// A quota as "QUOTA PERIOD" (cgroup v2's cpu.max: "max 100000",
// "150000 100000"; v1's cfs_quota_us and cfs_period_us joined: "-1 100000"),
// in whole cores rounded up; 0 for no limit or a text it does not read.
int coresOfCpuMax(const char *text);

} // namespace vordel

#endif
