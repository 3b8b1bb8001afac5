/*
 * Reports progress to the host's status procedure and, only when that returns non-zero, asks it a
 * second question whose answer decides whether to stop.
 */
#include "driver/host_poll.h"

namespace vordel {

namespace {

constexpr intptr_t kKindProgress = 0;
constexpr intptr_t kKindQuestion = 2;
constexpr intptr_t kCodeStop = 61;
constexpr int kArgumentWords = 10;

} // namespace

bool HostPoll::stopRequested(int percent) const {
    if (host_ == nullptr || host_->pfnStatus == nullptr)
        return false;
    const intptr_t value = host_->dwStatusParam;
    if (host_->pfnStatus(value, kKindProgress, 0, percent, 0, 0, 0) == 0)
        return false;
    // Zeroed argument words on the stack, valid only until stopRequested() returns.
    intptr_t block[kArgumentWords] = {};
    return host_->pfnStatus(value, kKindQuestion, kCodeStop, 0, 0, 0,
                            reinterpret_cast<intptr_t>(block)) != 0;
}

} // namespace vordel
