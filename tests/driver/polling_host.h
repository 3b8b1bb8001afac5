// A host status procedure for the driver's own work after the last row:
// it records the progress polls and stops at the poll numbered `stopAt`
// (counting from 1) when its confirmation is answered too.
#ifndef KUVET_TESTS_DRIVER_POLLING_HOST_H
#define KUVET_TESTS_DRIVER_POLLING_HOST_H

#include "driver_harness.h"

#include <gtest/gtest.h>
#include <kuvet/driver.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace drivertest {

struct PollingHost {
    int stopAt = 0;
    bool confirm = true;
    std::vector<int> percents;
    int confirmations = 0;
    HOSTSTATUS record{};

    PollingHost() {
        record.dwStatusParam = reinterpret_cast<intptr_t>(this);
        record.pfnStatus = &PollingHost::status;
    }
    static intptr_t status(intptr_t host, intptr_t kind, intptr_t code, intptr_t p1, intptr_t,
                           intptr_t, intptr_t) {
        auto *self = reinterpret_cast<PollingHost *>(host);
        if (kind == 0 && code == 0) {
            self->percents.push_back(int(p1));
            return int(self->percents.size()) == self->stopAt;
        }
        if (kind == 2 && code == 61) {
            ++self->confirmations;
            return self->confirm;
        }
        return 0;
    }
};

struct Outcome {
    std::vector<ERRREC> errors;
    int16_t close = 0;
};

// One picture written to `target` with `host` as the status procedure.
inline Outcome encode(const std::string &target, const std::string &format, const Picture &picture,
                      PollingHost &host) {
    Outcome outcome;
    Instance d;
    EXPECT_EQ(d.open(target, format, 0, &host.record), 0);
    outcome.errors = sendPicture(d, picture);
    outcome.close = d.close();
    return outcome;
}

} // namespace drivertest

#endif
