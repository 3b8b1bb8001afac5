/*
 * Runs a program in a child process and collects what it prints, and offers small file helpers for
 * the tests. A run makes three pipes, forks, closes the child's ends in the parent, moves data
 * until both outputs end, and only then waits for the exit code. That order matters: a child
 * blocked on a full pipe would never exit, and a write end left open would hide the end of its
 * output.
 */
#include "run_kuvet.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Owns the three descriptors and closes each of them. Both outputs are served by one poll loop, so
// a program that fills one pipe while the other stays silent is still read.
void drain(int outFd, int errFd, int inFd, const std::string &input, KuvetRun &run) {
    size_t written = 0;
    // With nothing to send, closing at once lets the program see the end of its input.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    char buffer[65536];
    // Only the outputs keep the loop going; input still unsent when both have ended is dropped.
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0)
            fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0)
            fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0 && errno != EINTR)
            break;
        // After an interrupted poll the revents are still the zeros set above, so this pass does
        // nothing.
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == inFd) {
                const ssize_t w = write(inFd, input.data() + written, input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                // A program may exit without reading all its input; the failed write ends the
                // feeding, not the run.
                if (w < 0 || written == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            std::string &sink = fds[i].fd == outFd ? run.out : run.err;
            if (r > 0) {
                sink.append(buffer, static_cast<size_t>(r));
            } else {
                close(fds[i].fd);
                (fds[i].fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
}

} // namespace

int startProgram(const std::vector<std::string> &args, int in, int out, int err,
                 std::vector<int> close) {
    // execvp wants writable strings, so they are copied, and before the fork. The list must not be
    // empty, since argv[0] names the program.
    std::vector<std::string> copies(args);
    std::vector<char *> argv;
    for (std::string &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int wanted[] = {in, out, err};
        for (int n = 0; n < 3; ++n)
            if (wanted[n] >= 0)
                dup2(wanted[n], n);
        for (int fd : wanted)
            if (fd > 2)
                ::close(fd);
        // A child that kept the write end of its own input pipe would never see that input end.
        for (int fd : close)
            ::close(fd);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output
        // inherited from the parent; 127 is also the shell's code for a command not found.
        _exit(127);
    }
    return pid;
}

int waitForProgram(int pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

KuvetRun runProgram(const std::vector<std::string> &args, const std::string &input) {
    KuvetRun run;
    int in[2], out[2], err[2];
    if (args.empty() || pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return run;
    // Writing to a program that has already exited then returns an error instead of killing the
    // tests. The setting lasts for the whole process and is inherited by the child.
    signal(SIGPIPE, SIG_IGN);
    const int pid = startProgram(args, in[0], out[1], err[1], {in[1], out[0], err[0]});
    close(in[0]);
    close(out[1]);
    close(err[1]);
    drain(out[0], err[0], in[1], input, run);
    run.exitCode = waitForProgram(pid);
    return run;
}

KuvetRun runKuvet(const std::vector<std::string> &args, const std::string &input) {
    std::vector<std::string> argv{KUVET_BIN_DIR "/kuvet"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, input);
}

std::string freshDirectory(const std::string &name) {
    const std::string dir = KUVET_TEST_WORK_DIR "/cli-" + name;
    // The path is only wrapped in single quotes, so a name must not contain one.
    const std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    return dir;
}

std::string readFile(const std::string &path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A folder that cannot be opened gives an empty list. readdir promises no order, hence the sort.
std::vector<std::string> listDirectory(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}
