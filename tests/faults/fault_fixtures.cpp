/*
 * Builds the inputs and process plumbing for fault tests: a small XWD image, a sorted snapshot of
 * a folder tree, and kuvet run as a child process. startKuvet forks and redirects the child's
 * streams to files named after cwd; waitKuvet reaps it, reads those files and removes them, and
 * spawnKuvet does both in turn. Between the two, a test can wait for the child's signal setup or
 * for its stop at a shim call. Since cwd is the only link between starting and collecting, runs
 * that overlap need different folders.
 */
#include "fault_fixtures.h"

using namespace std::string_literals;

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kv::test {

namespace {

// Writes the most significant byte first whatever the host's order: 0x00000107 becomes 00 00 01
// 07.
void putWord(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(v >> shift & 0xFF));
}

// Appends a folder's entry before descending into it. A folder that cannot be opened adds nothing
// further.
void walk(const std::string &root, const std::string &relative, std::vector<std::string> *out) {
    DIR *d = opendir((root + relative).c_str());
    if (d == nullptr)
        return;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = relative + "/" + name;
        struct stat st;
        // lstat does not follow links, so a symlink is recorded as special and a link back to a
        // parent cannot cause endless recursion.
        if (lstat((root + path).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            out->push_back(path + " D");
            walk(root, path, out);
        } else if (S_ISREG(st.st_mode)) {
            out->push_back(path + " " + readFile(root + path));
        } else {
            out->push_back(path + " (special)"); // a FIFO is never opened
        }
    }
    closedir(d);
}

} // namespace

std::string pseudoColorXwd(int width, int height) {
    // The s suffix keeps both zero bytes, so the size is 4 and the header's first word is 104: 25
    // words of 4 bytes plus the name.
    const std::string name = "fx\0\0"s;
    std::string x;
    const uint32_t header[25] = {static_cast<uint32_t>(100 + name.size()),
                                 7,
                                 2,
                                 8,
                                 static_cast<uint32_t>(width),
                                 static_cast<uint32_t>(height),
                                 0,
                                 1,
                                 8,
                                 1,
                                 8,
                                 8,
                                 static_cast<uint32_t>(width),
                                 3,
                                 0,
                                 0,
                                 0,
                                 8,
                                 4,
                                 4,
                                 static_cast<uint32_t>(width),
                                 static_cast<uint32_t>(height),
                                 0,
                                 0,
                                 0};
    for (uint32_t w : header)
        putWord(x, w);
    x += name;
    const uint16_t colours[4][3] = {
        {0, 0, 0}, {0xFFFF, 0, 0}, {0, 0xFFFF, 0}, {0x8000, 0x8000, 0xFFFF}};
    // Each entry takes 12 bytes: a 4-byte index, three 2-byte colours with the high byte first,
    // and two closing bytes.
    for (uint32_t i = 0; i < 4; ++i) {
        putWord(x, i);
        for (uint16_t c : colours[i]) {
            x.push_back(static_cast<char>(c >> 8));
            x.push_back(static_cast<char>(c & 0xFF));
        }
        x.push_back(7);
        x.push_back(0);
    }
    // Rows carry no padding, matching the header's line length of width. Colours run in threes and
    // shift by one per row: width 12 gives 000111222333, then 111222333000.
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width; ++i)
            x.push_back(static_cast<char>((i / 3 + y) % 4));
    return x;
}

int startKuvet(const std::vector<std::string> &args, const std::string &cwd,
               const std::vector<std::string> &environment, long fileSizeLimit,
               const std::string &stdoutPath) {
    // Everything the child needs is made before fork: it runs only
    // async-signal-safe calls until exec.
    std::string program = KUVET_BIN_DIR "/kuvet";
    // argv and envp point into these copies, so the strings must not change or move before exec.
    std::vector<std::string> argStore(args);
    std::vector<char *> argv{program.data()};
    for (std::string &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore(environment);
    std::vector<char *> envp;
    for (std::string &e : envStore)
        envp.push_back(e.data());
    // Inherited variables come last: getenv takes the first match, so an added setting wins over
    // an inherited one of the same name.
    for (char **e = environ; *e != nullptr; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);
    const std::string outPath = stdoutPath.empty() ? cwd + ".stdout" : stdoutPath;
    const std::string errPath = cwd + ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The files are opened before chdir, so a relative cwd or stdoutPath still resolves from
        // the parent's folder. A failed setup exits with 127, as a failed exec does.
        if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The signal mask survives exec. Clearing it keeps a SIGINT block inherited from the test
        // from being taken for kuvet's own by waitForSignalHandling.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (fileSizeLimit > 0) {
            // The limit also survives exec and covers captured output; setting the hard limit too
            // keeps an unprivileged child from raising it.
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit),
                               static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

Spawned waitKuvet(int pid, const std::string &cwd) {
    Spawned run;
    int status = 0;
    // A failed fork arrives here as a negative pid and leaves exitCode at -1.
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return run;
    // Death by signal 9, for example, gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFile(cwd + ".stdout");
    run.err = readFile(cwd + ".stderr");
    unlink((cwd + ".stdout").c_str());
    unlink((cwd + ".stderr").c_str());
    return run;
}

Spawned spawnKuvet(const std::vector<std::string> &args, const std::string &cwd,
                   const std::vector<std::string> &environment) {
    return waitKuvet(startKuvet(args, cwd, environment), cwd);
}

bool waitForSignalHandling(int pid) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 5000; ++i) {
        std::istringstream lines(readFile(status));
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, 7, "SigBlk:") != 0)
                continue;
            // Signal N is bit N-1 of this hexadecimal mask, so SIGINT, signal 2, shows as the
            // value 2.
            const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
            if (blocked & (1ull << (SIGINT - 1)))
                return true;
        }
        // 5000 rounds of 1 ms each give up after about five seconds.
        usleep(1000);
    }
    return false;
}

std::vector<std::string> pauseAt(const std::string &call, const std::string &name,
                                 const std::vector<std::string> &more) {
    std::vector<std::string> env{"LD_PRELOAD=" KUVET_PAUSE_SHIM, "KUVET_PAUSE_CALL=" + call,
                                 "KUVET_PAUSE_NAME=" + name};
    // Under AddressSanitizer the shim comes before its runtime.
    const char *asan = getenv("ASAN_OPTIONS");
    // This entry will stand ahead of the inherited ASAN_OPTIONS, so it has to carry those options
    // along.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                  ":verify_asan_link_order=0");
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

bool waitStopped(int pid, Spawned *ended, const std::string &cwd) {
    int status = 0;
    // WUNTRACED makes waitpid return on a stop as well as on an exit. A stopped child is not
    // reaped, so it still has to be continued and collected.
    if (waitpid(pid, &status, WUNTRACED) != pid)
        return false;
    if (WIFSTOPPED(status))
        return true;
    // The child is reaped here, so waitKuvet must not be called for it afterwards; the capture
    // files stay on disk.
    ended->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ended->out = readFile(cwd + ".stdout");
    ended->err = readFile(cwd + ".stderr");
    return false;
}

std::vector<std::string> treeOf(const std::string &dir) {
    std::vector<std::string> out;
    walk(dir, "", &out);
    // readdir promises no order, so sorting is what makes snapshots comparable. Paths are relative
    // to dir, so trees under different roots can match; modes and times are not recorded.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace kv::test
