/*
 * Works out the CPU cores and memory bytes that this process's control group allows. The first
 * query reads the process's group paths, which parseControlGroups splits into a v2 folder and a v1
 * cpu path; both are then kept for the life of the process. The limit files themselves are read
 * again on each query. Throughout, 0 means no limit, so a file that cannot be read counts the same
 * as an unlimited group.
 */
#include "driver/control_group.h"

#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace vordel {
namespace {

constexpr unsigned kPathSize = 1400;

// A small file's text, or an empty one.
void readSmallFile(const char *path, char *text, size_t size) {
    text[0] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // One byte is held back for the terminator; a failed read gives -1 and ends up as empty text.
    const ssize_t n = read(fd, text, size - 1);
    close(fd);
    text[n > 0 ? n : 0] = '\0';
}

// /proc/self/cgroup, read the first time it is asked for.
struct Groups {
    char v2[kPathSize];
    char v1Cpu[kPathSize];
};
Groups groups;
pthread_once_t groupsOnce = PTHREAD_ONCE_INIT;

void readGroups() {
    char text[4096];
    readSmallFile("/proc/self/cgroup", text, sizeof text);
    parseControlGroups(text, groups.v2, groups.v1Cpu, kPathSize);
}

const Groups &ownGroups() {
    // Threads arriving during the first read wait here until it is done, so none sees half-filled
    // paths.
    pthread_once(&groupsOnce, readGroups);
    return groups;
}

// `file` read in the v2 folder and in each folder above it up to the
// root of the hierarchy: the smallest value `value` finds there (0: none).
template <typename Value> uint64_t smallestUpTheTree(const char *file, Value value) {
    const Groups &own = ownGroups();
    if (own.v2[0] == '\0')
        return 0;
    char path[kPathSize];
    memcpy(path, own.v2, sizeof path); // both kPathSize, terminated
    uint64_t smallest = 0;
    for (;;) {
        char name[kPathSize + 32], text[128];
        snprintf(name, sizeof name, "%s/%s", path, file);
        readSmallFile(name, text, sizeof text);
        const uint64_t found = value(text);
        // Zero means this level sets no limit, so it must not win as the smallest.
        if (found > 0 && (smallest == 0 || found < smallest))
            smallest = found;
        char *slash = strrchr(path, '/');
        // Tested after the read, so the root is included but nothing above it is.
        if (slash == nullptr || strcmp(path, "/sys/fs/cgroup") == 0)
            break;
        *slash = '\0';
    }
    return smallest;
}

// cgroup v1: the quota is cfs_quota_us over cfs_period_us (-1: none).
int v1CpuCores() {
    const Groups &own = ownGroups();
    if (own.v1Cpu[0] == '\0')
        return 0;
    for (const char *mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        char quota[64], period[64], file[kPathSize + 64];
        snprintf(file, sizeof file, "%s%s/cpu.cfs_quota_us", mount, own.v1Cpu);
        readSmallFile(file, quota, sizeof quota);
        snprintf(file, sizeof file, "%s%s/cpu.cfs_period_us", mount, own.v1Cpu);
        readSmallFile(file, period, sizeof period);
        char text[160];
        // The file texts may keep their newlines: strtoll skips white space before each number.
        snprintf(text, sizeof text, "%s %s", quota, period);
        const int cores = coresOfCpuMax(text);
        if (cores > 0)
            return cores;
    }
    return 0;
}

} // namespace

void parseControlGroups(const char *text, char *v2, char *v1Cpu, unsigned size) {
    v2[0] = v1Cpu[0] = '\0';
    for (const char *line = text; *line != '\0';) {
        const size_t length = strcspn(line, "\n");
        // "ID:CONTROLLERS:PATH"; v2's line is "0::PATH".
        const char *controllers = static_cast<const char *>(memchr(line, ':', length));
        const char *path =
            controllers == nullptr
                ? nullptr
                : static_cast<const char *>(
                      memchr(controllers + 1, ':', length - size_t(controllers + 1 - line)));
        // `path` is at the second colon, so the path proper starts one further on. For "0::/a/b",
        // `names` is 0 and `rest` is 4.
        if (path != nullptr && path[1] == '/') {
            const int names = int(path - controllers - 1);
            const int rest = int(length - size_t(path + 1 - line));
            char list[256];
            // Commas at both ends let ",cpu," match a whole name: "cpu,cpuacct" matches, "cpuset"
            // does not.
            snprintf(list, sizeof list, ",%.*s,", names, controllers + 1);
            if (names == 0 && strncmp(line, "0:", 2) == 0)
                snprintf(v2, size, "/sys/fs/cgroup%.*s", rest == 1 ? 0 : rest, path + 1);
            else if (strstr(list, ",cpu,") != nullptr)
                snprintf(v1Cpu, size, "%.*s", rest, path + 1);
        }
        line += length + (line[length] == '\n' ? 1 : 0);
    }
}

int coresOfCpuMax(const char *text) {
    char *end = nullptr;
    const long long quota = strtoll(text, &end, 10);
    // "max" leaves `end` at the start, while v1's -1 is caught by the sign.
    if (end == text || quota <= 0)
        return 0; // "max", or nothing to read
    const long long period = strtoll(end, nullptr, 10);
    if (period <= 0)
        return 0;
    // Rounds up: 150000 over 100000 gives 249999 / 100000, so 2 cores.
    return int((quota + period - 1) / period);
}

int controlGroupCpuCores() {
    const uint64_t v2 = smallestUpTheTree(
        "cpu.max", [](const char *text) { return uint64_t(coresOfCpuMax(text)); });
    // v1 is consulted when no v2 level sets a quota.
    return v2 > 0 ? int(v2) : v1CpuCores();
}

uint64_t controlGroupMemoryLimit() {
    return smallestUpTheTree("memory.max", [](const char *text) -> uint64_t {
        char *end = nullptr;
        const unsigned long long value = strtoull(text, &end, 10);
        // strtoull accepts a minus sign and wraps the result to a huge value, hence the separate
        // test.
        return end == text || text[0] == '-' ? 0 : uint64_t(value); // "max": none
    });
}

} // namespace vordel
