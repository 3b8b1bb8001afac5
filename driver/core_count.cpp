#include "driver/core_count.h"

#include <initializer_list>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace vordel {
namespace {

// A small file's text, or an empty one.
void readSmallFile(const char *path, char *text, size_t size) {
    text[0] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t n = read(fd, text, size - 1);
    close(fd);
    text[n > 0 ? n : 0] = '\0';
}

int affinityCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? int(online) : 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

// The cgroup v2 path of this process ("0::/PATH" in /proc/self/cgroup),
// whose cpu.max, and those of the groups above it, may hold a quota.
int quotaCores() {
    char groups[1024];
    readSmallFile("/proc/self/cgroup", groups, sizeof groups);
    const char *line = strstr(groups, "0::/");
    char path[1400];
    if (line != nullptr) {
        const char *start = line + 3;
        const size_t length = strcspn(start, "\n");
        snprintf(path, sizeof path, "/sys/fs/cgroup%.*s", int(length), start);
    } else {
        snprintf(path, sizeof path, "/sys/fs/cgroup");
    }
    int fewest = 0;
    for (;;) {
        char file[1500], text[128];
        snprintf(file, sizeof file, "%s/cpu.max", path);
        readSmallFile(file, text, sizeof text);
        const int cores = coresOfCpuMax(text);
        if (cores > 0 && (fewest == 0 || cores < fewest))
            fewest = cores;
        char *slash = strrchr(path, '/');
        if (slash == nullptr || strcmp(path, "/sys/fs/cgroup") == 0)
            break;
        *slash = '\0';
    }
    return fewest;
}

// cgroup v1: the "cpu" controller's line ("N:cpu,cpuacct:/PATH") names
// the group; its quota is cfs_quota_us over cfs_period_us (-1: none).
int quotaCoresV1() {
    char groups[1024];
    readSmallFile("/proc/self/cgroup", groups, sizeof groups);
    for (const char *line = groups; *line != '\0';) {
        const size_t length = strcspn(line, "\n");
        const char *controllers = static_cast<const char *>(memchr(line, ':', length));
        const char *path =
            controllers == nullptr
                ? nullptr
                : static_cast<const char *>(
                      memchr(controllers + 1, ':', length - size_t(controllers + 1 - line)));
        if (path != nullptr) {
            const int names = int(path - controllers - 1);
            char list[256];
            snprintf(list, sizeof list, ",%.*s,", names, controllers + 1);
            if (strstr(list, ",cpu,") != nullptr) {
                char quota[64], period[64], file[1500];
                const int rest = int(length - size_t(path + 1 - line));
                for (const char *mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
                    snprintf(file, sizeof file, "%s%.*s/cpu.cfs_quota_us", mount, rest, path + 1);
                    readSmallFile(file, quota, sizeof quota);
                    snprintf(file, sizeof file, "%s%.*s/cpu.cfs_period_us", mount, rest, path + 1);
                    readSmallFile(file, period, sizeof period);
                    char text[160];
                    snprintf(text, sizeof text, "%s %s", quota, period);
                    const int cores = coresOfCpuMax(text);
                    if (cores > 0)
                        return cores;
                }
            }
        }
        line += length + (line[length] == '\n' ? 1 : 0);
    }
    return 0;
}

} // namespace

int coresOfCpuMax(const char *text) {
    char *end = nullptr;
    const long long quota = strtoll(text, &end, 10);
    if (end == text || quota <= 0)
        return 0; // "max", or nothing to read
    const long long period = strtoll(end, nullptr, 10);
    if (period <= 0)
        return 0;
    return int((quota + period - 1) / period);
}

int availableCores() {
    const int affinity = affinityCores();
    int quota = quotaCores();
    if (quota == 0)
        quota = quotaCoresV1();
    return quota > 0 && quota < affinity ? quota : affinity;
}

} // namespace vordel
