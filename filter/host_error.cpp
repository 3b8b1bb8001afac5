// Until the device layer's reporting is in the library, the entry points
// call the host's status procedure directly, with the same arguments.
#include "filter/host_error.h"

namespace kv::filter {

namespace {

constexpr intptr_t kKindError = 3;
constexpr int kArgumentWords = 10;

// Codes the host shows with more weight; every other code is class 0.
intptr_t severityClass(int32_t code) {
    switch (code) {
    case 9:
    case 56:
    case 60:
    case 4867:
        return 1;
    case 57:
    case 59:
    case 527:
    case 775:
    case 784:
        return 2;
    default:
        return 0;
    }
}

} // namespace

void reportHostError(const FILTERCONTEXT &context, int32_t code) {
    const HOSTSTATUS *host = context.pHostStatus;
    if (host == nullptr || host->pfnStatus == nullptr)
        return;
    intptr_t words[kArgumentWords] = {};
    host->pfnStatus(host->dwStatusParam, kKindError, code, 0, 0, severityClass(code),
                    reinterpret_cast<intptr_t>(words));
}

} // namespace kv::filter
