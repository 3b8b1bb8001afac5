// The host's status procedure as the driver sees it: during work the driver
// does on its own after the last row (an encoder that needs the whole
// picture), it reports how far it got and asks whether to stop, with the
// same poll and stop confirmation the filter uses between bands.
#ifndef KUVET_DRIVER_HOST_POLL_H
#define KUVET_DRIVER_HOST_POLL_H

#include <kuvet/types.h>

namespace vordel {

class HostPoll {
  public:
    HostPoll() = default;
    explicit HostPoll(const HOSTSTATUS *host) : host_(host) {}

    // Reports `percent` (0-100) of the driver's own work; true when the host
    // asked to stop and confirmed it.  Without a status procedure, never.
    bool stopRequested(int percent) const;

  private:
    const HOSTSTATUS *host_ = nullptr; // the host's, valid while the device is open
};

} // namespace vordel

#endif
