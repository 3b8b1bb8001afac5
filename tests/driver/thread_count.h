// The threads this process has now, as /proc/self/task lists them: what
// the tests of the compression pool count to see its threads come and go.
#ifndef KUVET_TESTS_DRIVER_THREAD_COUNT_H
#define KUVET_TESTS_DRIVER_THREAD_COUNT_H

#include <dirent.h>

inline int threadsOfThisProcess() {
    int count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

#endif
