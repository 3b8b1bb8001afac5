// The one count of cores the host's batch and the driver's threads use:
// the affinity mask, cut by a control group's CPU quota; and the control
// group's lines, which the count and the batch's memory budget share.
#include "driver/control_group.h"
#include "driver/core_count.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <string>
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

TEST(ControlGroup, TheLinesOfProcSelfCgroupNameTheUnifiedAndTheCpuFolders) {
    const struct {
        const char *text, *v2, *v1Cpu;
    } cases[] = {
        {"0::/user.slice/session-1.scope\n", "/sys/fs/cgroup/user.slice/session-1.scope", ""},
        {"0::/\n", "/sys/fs/cgroup", ""},
        {"12:cpu,cpuacct:/docker/abc\n11:memory:/docker/abc\n", "", "/docker/abc"},
        {"1:name=systemd:/x\n0::/x\n4:cpu:/y", "/sys/fs/cgroup/x", "/y"},
        {"4:cpuset:/z\n3:cpuacct,cpu:/w\n", "", "/w"},
        {"10:cpu:relative\n0::no-slash\n", "", ""},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        char v2[64], v1Cpu[64];
        vordel::parseControlGroups(c.text, v2, v1Cpu, sizeof v2);
        EXPECT_STREQ(v2, c.v2) << c.text;
        EXPECT_STREQ(v1Cpu, c.v1Cpu) << c.text;
    }
    char shortV2[16], shortV1[16]; // a path longer than the room is cut, never overrun
    vordel::parseControlGroups("0::/a-rather-long-group-name\n", shortV2, shortV1, sizeof shortV2);
    EXPECT_EQ(std::string(shortV2), "/sys/fs/cgroup/");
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
