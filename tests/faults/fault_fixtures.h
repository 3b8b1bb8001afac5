// Small inputs the fault tests make for themselves, and a way to run the
// built kuvet with a chosen environment, folder and standard streams (the
// folder and file helpers are cli/run_kuvet.h's).
#ifndef KUVET_TESTS_FAULTS_FAULT_FIXTURES_H
#define KUVET_TESTS_FAULTS_FAULT_FIXTURES_H

#include "cli/run_kuvet.h"

#include <string>
#include <vector>

namespace kv::test {

// An 8-bit PseudoColor ZPixmap of width x height with a four-entry colour map.
std::string pseudoColorXwd(int width, int height);

struct Spawned {
    int exitCode = -1; // 128 + N when killed by signal N
    std::string out, err;
};

// Runs KUVET_BIN_DIR/kuvet with args in folder `cwd`, with `environment`
// added to this process's, standard input from /dev/null; standard output
// and error are caught in files of `cwd`'s parent.  Safe to call from
// several threads at once.
Spawned spawnKuvet(const std::vector<std::string> &args, const std::string &cwd,
                   const std::vector<std::string> &environment);

// The same, started without waiting: stdout and stderr go to cwd + ".stdout"
// and ".stderr"; fileSizeLimit (when not 0) is set as RLIMIT_FSIZE.
// Standard output goes to stdoutPath instead when it is given.
int startKuvet(const std::vector<std::string> &args, const std::string &cwd,
               const std::vector<std::string> &environment, long fileSizeLimit = 0,
               const std::string &stdoutPath = {});
Spawned waitKuvet(int pid, const std::string &cwd);

// Waits (up to some seconds) until kuvet's main thread blocks SIGINT, which
// it does once its handling of stop signals is in place.
bool waitForSignalHandling(int pid);

// The environment that stops kuvet at one call through the pause_at shim
// (see pause_at.c): call, file name, and further settings such as
// "KUVET_PAUSE_AFTER=1".
std::vector<std::string> pauseAt(const std::string &call, const std::string &name,
                                 const std::vector<std::string> &more = {});
// Waits until the started kuvet stops there; false when it ended instead
// (its exit is then in *ended).
bool waitStopped(int pid, Spawned *ended, const std::string &cwd);

// Every path below dir with its content ("D" for a folder, "(special)"
// for anything but a regular file), sorted: two
// trees compare equal exactly when they hold the same.
std::vector<std::string> treeOf(const std::string &dir);

} // namespace kv::test

#endif
