// A stop at every moment: kuvet is stopped at its K-th write (or read) of
// the main thread, for K = 0, 1, 2, ... until a run ends without reaching
// it, and sent SIGTERM there (then let go, held until the stop is taken).
// Each run must end with exit 130 and nothing changed, or exit 0 and the
// whole result.
#include "fault_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kv::test::Spawned;

struct StopCase {
    const char *name;
    const char *call;   // the pause_at call counted
    std::string script; // run by bash in the run folder: $K is kuvet, $ENV the shim's env(1)
    std::function<void(const std::string &dir)> prepare;
    const char *pipedFile = nullptr; // a file of the run folder fed through a pipe as stdin
};

// Starts `script` in dir with the shim set to stop at the skip-th call; the
// shell execs into kuvet, so the process is kuvet's.
int start(const StopCase &c, const std::string &dir, long skip) {
    std::string env =
        "env LD_PRELOAD=" KUVET_PAUSE_SHIM " KUVET_PAUSE_CALL=" + std::string(c.call) +
        " KUVET_PAUSE_SKIP=" + std::to_string(skip) + " KUVET_PAUSE_HOLD=1";
    if (const char *asan = getenv("ASAN_OPTIONS"))
        env += std::string(" ASAN_OPTIONS=") + asan + ":verify_asan_link_order=0";
    std::string line = c.script;
    for (size_t at; (at = line.find("$ENV")) != std::string::npos;)
        line.replace(at, 4, env);
    for (size_t at; (at = line.find("$K")) != std::string::npos;)
        line.replace(at, 2, KUVET_BIN_DIR "/kuvet");
    const std::string shell = "cd '" + dir + "' && exec " + line;
    const std::string out = dir + ".stdout", err = dir + ".stderr";
    const std::string piped = c.pipedFile != nullptr ? dir + "/" + c.pipedFile : "";
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        int ends[2];
        if (!piped.empty() && pipe(ends) == 0) {
            // A writer of its own feeds the pipe; kuvet stays this process.
            if (fork() == 0) {
                close(ends[0]);
                signal(SIGPIPE, SIG_IGN);
                const int file = open(piped.c_str(), O_RDONLY);
                char buffer[65536];
                for (ssize_t n; file >= 0 && (n = read(file, buffer, sizeof buffer)) > 0;)
                    if (write(ends[1], buffer, static_cast<size_t>(n)) != n)
                        break;
                _exit(0);
            }
            close(ends[1]);
            in = ends[0];
        }
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execl("/bin/bash", "bash", "-c", shell.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

void sweep(const StopCase &c) {
    const std::string base = freshDirectory(std::string("stop-sweep-") + c.name);
    chmod(base.c_str(), 0755);
    const std::string refDir = base + "/reference";
    mkdir(refDir.c_str(), 0755);
    c.prepare(refDir);
    const std::vector<std::string> before = kv::test::treeOf(refDir);
    // The whole result: the run that no stop reaches.
    std::vector<std::string> after;
    std::vector<std::pair<long, std::vector<std::string>>> finishedTrees;
    long stops = 0, finished = 0;
    for (long k = 0;; ++k) {
        const std::string dir = base + "/" + std::to_string(k);
        mkdir(dir.c_str(), 0755);
        c.prepare(dir);
        const int pid = start(c, dir, k);
        Spawned ended;
        if (!kv::test::waitStopped(pid, &ended, dir)) {
            EXPECT_EQ(ended.exitCode, 0) << c.name << ": unstopped run: " << ended.err;
            after = kv::test::treeOf(dir);
            break;
        }
        kill(pid, SIGTERM);
        kill(pid, SIGCONT);
        const Spawned r = kv::test::waitKuvet(pid, dir);
        const std::vector<std::string> now = kv::test::treeOf(dir);
        if (r.exitCode == 130) {
            ++stops;
            EXPECT_EQ(now, before) << c.name << ": stopped at " << c.call << " " << k;
        } else {
            ++finished;
            EXPECT_EQ(r.exitCode, 0) << c.name << " at " << c.call << " " << k << ": " << r.err;
            finishedTrees.emplace_back(k, now);
        }
        if (k > 5000) {
            ADD_FAILURE() << c.name << ": no end in sight";
            break;
        }
    }
    for (const auto &[k, tree] : finishedTrees)
        EXPECT_EQ(tree, after) << c.name << ": finished after a stop at " << k;
    std::printf("%s: stopped at each of %ld %s calls: %ld ended with 130 and nothing changed, %ld "
                "finished\n",
                c.name, stops + finished, c.call, stops, finished);
    EXPECT_GT(stops, 0) << c.name;
    std::system(("rm -rf '" + base + "'").c_str());
}

std::string document() {
    static const std::string bytes = [] {
        // ctest runs the sweeps that use it as processes side by side: each
        // makes its own.
        const std::string dir = freshDirectory("stop-sweep-document-" + std::to_string(getpid()));
        std::system(("mkdir -p '" + dir + "/tree/Sub/Deep'").c_str());
        writeFile(dir + "/tree/Small", std::string(100, 's'));
        writeFile(dir + "/tree/Sub/Big", std::string(70000, 'b'));
        writeFile(dir + "/tree/Sub/Deep/x", "0123456789");
        EXPECT_EQ(kv::test::spawnKuvet({"cfb", "pack", "tree", "doc.cfb"}, dir, {}).exitCode, 0);
        return readFile(dir + "/doc.cfb");
    }();
    return bytes;
}

TEST(StopSweep, UnpackForceFromAPipeAtEveryWrite) {
    sweep({"unpack-force-pipe", "write", "$ENV $K cfb unpack --force - out",
           [](const std::string &dir) {
               writeFile(dir + "/doc.cfb", document());
               std::system(("mkdir -p '" + dir + "/out/Sub'").c_str());
               writeFile(dir + "/out/Small", "old small");
               writeFile(dir + "/out/Sub/mine", "mine");
           },
           "doc.cfb"});
}

// put reads its source through the host's I/O procedure while the editor
// writes: a stop there takes back every sector written.
TEST(StopSweep, PutAtEveryRead) {
    sweep({"put", "read", "$ENV $K cfb put doc.cfb Sub/New src", [](const std::string &dir) {
               writeFile(dir + "/doc.cfb", document());
               // Several of the editor's 1 MB takes from its source.
               writeFile(dir + "/src", std::string((3 << 20) + 5000, 'p'));
           }});
}

TEST(StopSweep, PackAtEveryRead) {
    sweep({"pack", "read", "$ENV $K cfb pack --force tree out.cfb", [](const std::string &dir) {
               std::system(("mkdir -p '" + dir + "/tree/Sub'").c_str());
               writeFile(dir + "/tree/a", std::string(3 << 20, 'a'));
               writeFile(dir + "/tree/Sub/b", std::string(100, 'b'));
               writeFile(dir + "/out.cfb", "old");
           }});
}

TEST(StopSweep, ConvertRewritingInPlaceAtEveryWrite) {
    const bool root = geteuid() == 0;
    sweep({"convert-in-place", "write",
           std::string(root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
               "$ENV $K convert --force in.xwd rod/out.png",
           [root](const std::string &dir) {
               chmod(dir.c_str(), 0755);
               writeFile(dir + "/in.xwd", kv::test::pseudoColorXwd(300, 200));
               chmod((dir + "/in.xwd").c_str(), 0644);
               mkdir((dir + "/rod").c_str(), 0755);
               writeFile(dir + "/rod/out.png", "old");
               if (root && chown((dir + "/rod/out.png").c_str(), 65534, 65534) != 0)
                   ADD_FAILURE() << "cannot give OUT to nobody";
               chmod((dir + "/rod").c_str(), root ? 0755 : 0555);
           }});
}

} // namespace
