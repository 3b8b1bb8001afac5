// The one count of cores the host's batch and the driver's threads use:
// the affinity mask, cut by a control group's CPU quota.
#include "driver/core_count.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(CoreCount, QuotaTextsGiveWholeCoresRoundedUp) {
    const struct {
        const char *text;
        int cores;
    } cases[] = {
        {"max 100000\n", 0},
        {"150000 100000\n", 2},
        {"100000 100000", 1},
        {"50000 100000", 1},
        {"-1 100000", 0},
        {"400000 100000", 4},
        {"", 0},
        {"garbage", 0},
        {"100000", 0},
        {"100000 0", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vordel::coresOfCpuMax(c.text), c.cores) << "'" << c.text << "'";
}

// A process held to one CPU counts one core, whatever the machine has.
TEST(CoreCount, TheAffinityMaskLimitsTheCount) {
    EXPECT_GE(vordel::availableCores(), 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            _exit(2);
        int first = 0;
        while (!CPU_ISSET(first, &set))
            ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            _exit(3);
        _exit(vordel::availableCores() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
