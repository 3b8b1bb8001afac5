// Runs the built kuvet program as a user would, capturing what it prints.
#ifndef KUVET_TESTS_CLI_RUN_KUVET_H
#define KUVET_TESTS_CLI_RUN_KUVET_H

#include <string>
#include <vector>

struct KuvetRun {
    int exitCode = -1; // 128 + N when killed by signal N
    std::string out, err;
};

// Runs KUVET_BIN_DIR/kuvet with args, feeding `input` on standard input.
KuvetRun runKuvet(const std::vector<std::string> &args, const std::string &input = {});

// Runs any program (looked up along PATH unless argv[0] holds a '/').
KuvetRun runProgram(const std::vector<std::string> &argv, const std::string &input = {});

// Starts a program with the descriptors given as its standard input, output
// and error (-1: the caller's own), closing `close` in the child, and
// returns its process id without waiting.
int startProgram(const std::vector<std::string> &argv, int in, int out, int err,
                 std::vector<int> close = {});

// The exit code of a started program: 128 + N when signal N ended it.
int waitForProgram(int pid);

// A fresh empty folder under the test work folder.
std::string freshDirectory(const std::string &name);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
// Names in a folder (without . and ..), sorted.
std::vector<std::string> listDirectory(const std::string &dir);

#endif
