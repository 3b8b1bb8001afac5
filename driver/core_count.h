// The cores this process may use, one count for the driver's compressing
// threads and the host's batch workers alike: the CPUs of its affinity
// mask, fewer when its control group's CPU quota allows less (a container's
// --cpus, systemd's CPUQuota; control_group.h), rounded up.  At least 1.
#ifndef KUVET_DRIVER_CORE_COUNT_H
#define KUVET_DRIVER_CORE_COUNT_H

namespace vordel {

int availableCores();

} // namespace vordel

#endif
