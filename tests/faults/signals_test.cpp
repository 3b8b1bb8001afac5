// Stop signals sent to a real kuvet process: Ctrl-C, SIGTERM and SIGHUP end
// every command with exit 130 and nothing changed, blocked opens included;
// a write past the file size limit is a failed write, not a killed process.
#include "fault_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kv::test::Spawned;

// Each test fills a fresh folder, starts a real kuvet process there, and compares its exit code
// and what is left in the folder with what stood there before. Most runs go through stopped(),
// which starts, signals and reaps one process; tests that need a later moment or two signals in a
// row drive startKuvet themselves. Loops over kStops repeat a scenario for each signal, while
// single runs take one entry just to name their folder. The final test sends no signal and sets a
// file size limit instead.
struct Stop {
    int signal;
    const char *name;
};
const Stop kStops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// Starts kuvet in dir, sends the signal once it handles signals, and waits.
Spawned stopped(const std::vector<std::string> &args, const std::string &dir, int signal) {
    const int pid = kv::test::startKuvet(args, dir, {});
    // Without this wait the signal could arrive while its default action still applies, and the
    // process would be killed instead of exiting with 130. EXPECT rather than ASSERT lets the
    // function go on, so the process is still signalled and reaped after a failure.
    EXPECT_TRUE(kv::test::waitForSignalHandling(pid));
    kill(pid, signal);
    return kv::test::waitKuvet(pid, dir);
}

std::string folderFor(const std::string &what, const Stop &stop) {
    // The signal's name is part of the folder's, so the passes of one loop stay apart: "pack" with
    // SIGHUP gives signals-pack-SIGHUP.
    return freshDirectory(std::string("signals-") + what + "-" + stop.name);
}

// A tree large enough that packing it takes far longer than a signal.
void bigTree(const std::string &dir) {
    // mkdir makes one level only, so the parent of dir must exist already.
    mkdir(dir.c_str(), 0777);
    mkdir((dir + "/Sub").c_str(), 0777);
    const std::string data(256 * 1024, 'k');
    // 200 files of 256 KiB make 50 MiB. Even numbers go to the top (f0 to f198), odd ones to Sub
    // (f1 to f199); the forced unpack below relies on both Sub and f198 being in the document.
    for (int i = 0; i < 200; ++i)
        writeFile(dir + (i % 2 ? "/Sub/f" : "/f") + std::to_string(i), data);
}

TEST(Signals, EndAConversionBlockedOpeningItsInput) {
    for (const Stop &stop : kStops) {
        const std::string dir = folderFor("convert-in", stop);
        // Opening a FIFO for reading blocks until a writer opens it, and none ever does, so the
        // process cannot finish before the signal.
        ASSERT_EQ(mkfifo((dir + "/in.xwd").c_str(), 0666), 0);
        writeFile(dir + "/out.png", "old");
        const Spawned r = stopped({"convert", "in.xwd", "out.png"}, dir, stop.signal);
        EXPECT_EQ(r.exitCode, 130) << stop.name << ": " << r.err;
        EXPECT_EQ(readFile(dir + "/out.png"), "old") << stop.name;
        // An entry of treeOf is a path, a space and more about it, as in "/mine mine". Cutting at
        // the first space leaves the path, so a forgotten temporary file shows up as an extra
        // name.
        std::vector<std::string> left;
        for (const std::string &entry : kv::test::treeOf(dir))
            left.push_back(entry.substr(0, entry.find(' ')));
        EXPECT_EQ(left, (std::vector<std::string>{"/in.xwd", "/out.png"})) << stop.name;
    }
}

TEST(Signals, EndAConversionBlockedOpeningItsOutput) {
    const std::string dir = folderFor("convert-out", kStops[1]);
    writeFile(dir + "/in.xwd", kv::test::pseudoColorXwd(33, 17));
    // Here the input is an ordinary file and the output has no reader, so the open for writing is
    // what blocks.
    ASSERT_EQ(mkfifo((dir + "/out.png").c_str(), 0666), 0);
    const Spawned r = stopped({"convert", "in.xwd", "out.png"}, dir, SIGTERM);
    EXPECT_EQ(r.exitCode, 130) << r.err;
}

TEST(Signals, EndABatchWhoseWorkersAreBlocked) {
    const std::string dir = folderFor("batch", kStops[0]);
    // Three inputs for three workers: each worker can be blocked on a FIFO of its own.
    for (const char *name : {"/a.xwd", "/b.xwd", "/c.xwd"})
        ASSERT_EQ(mkfifo((dir + name).c_str(), 0666), 0);
    mkdir((dir + "/out").c_str(), 0777);
    const Spawned r =
        stopped({"convert", "-j", "3", "-o", "out", "a.xwd", "b.xwd", "c.xwd"}, dir, SIGINT);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_EQ(kv::test::treeOf(dir + "/out"), std::vector<std::string>{});
}

// As many workers as -j allows, each blocked opening its input with its
// temporary output made: one stop wakes every one of them, and a second
// removes every temporary file.
TEST(Signals, EndTheLargestBatchWithEveryWorkerWokenAndEveryTemporaryFileGone) {
    constexpr int kWorkers = 1024; // -j's largest
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // The limit read is this process's own, which a child inherits. A soft limit of 1024 is below
    // 3 * 1024 = 3072, so the test is skipped there.
    if (files.rlim_cur < 3 * kWorkers)
        GTEST_SKIP() << "needs " << 3 * kWorkers << " open files (ulimit -n)";
    // The pair uses two different signals because a second SIGINT sent while the first is still
    // pending would merge with it and be delivered once.
    const std::vector<std::vector<int>> stops = {{SIGINT}, {SIGINT, SIGTERM}};
    for (const std::vector<int> &signals : stops) {
        const std::string dir =
            folderFor(signals.size() == 1 ? "batch-wide-once" : "batch-wide-twice", kStops[0]);
        std::vector<std::string> args{"convert", "-j", std::to_string(kWorkers), "-o", "out"};
        for (int i = 0; i < kWorkers; ++i) {
            const std::string name = "in" + std::to_string(i) + ".xwd";
            ASSERT_EQ(mkfifo((dir + "/" + name).c_str(), 0666), 0);
            args.push_back(name);
        }
        mkdir((dir + "/out").c_str(), 0777);
        // The moment to signal is read from the out folder, so stopped() does not fit here. The
        // poll ends as soon as 1024 entries exist, or after 20000 sleeps of 1 ms, about 20
        // seconds.
        const int pid = kv::test::startKuvet(args, dir, {});
        // Every worker has its temporary output once it opens its input.
        for (int i = 0; i < 20000 && listDirectory(dir + "/out").size() < size_t{kWorkers}; ++i)
            usleep(1000);
        ASSERT_EQ(listDirectory(dir + "/out").size(), size_t{kWorkers});
        for (const int s : signals)
            kill(pid, s);
        int status = 0;
        bool ended = false;
        // Polling with WNOHANG bounds the wait to about 30 seconds, so a worker that is never
        // woken fails the test instead of hanging it.
        for (int i = 0; i < 30000 && !ended; ++i) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended)
                usleep(1000);
        }
        // SIGKILL cannot be held off, so the blocking waitpid returns. The status then reports a
        // death by signal, and the exit code check below fails as well.
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << signals.size() << " signal(s): a worker was never woken";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130);
        EXPECT_EQ(listDirectory(dir + "/out").size(), 0u) << signals.size() << " signal(s)";
        // The captured output lies beside the folder, not in it, so it never counts in the
        // listings. This test does its own waiting and removes both files itself.
        unlink((dir + ".stdout").c_str());
        unlink((dir + ".stderr").c_str());
    }
}

TEST(Signals, EndPackWithTheDocumentUntouched) {
    for (const Stop &stop : kStops) {
        const std::string dir = folderFor("pack", stop);
        bigTree(dir + "/tree");
        writeFile(dir + "/out.cfb", "old");
        const Spawned r = stopped({"cfb", "pack", "tree", "out.cfb"}, dir, stop.signal);
        EXPECT_EQ(r.exitCode, 130) << stop.name << ": " << r.err;
        EXPECT_EQ(readFile(dir + "/out.cfb"), "old") << stop.name;
        // Only the top level is compared. The search from index 1 passes over the leading slash:
        // "/tree/f0 ..." has another slash and is dropped, while "/tree D" is kept as "/tree".
        std::vector<std::string> top;
        for (const std::string &entry : kv::test::treeOf(dir))
            if (entry.find('/', 1) == std::string::npos)
                top.push_back(entry.substr(0, entry.find(' ')));
        EXPECT_EQ(top, (std::vector<std::string>{"/out.cfb", "/tree"})) << stop.name;
    }
}

TEST(Signals, EndPackBlockedOpeningAFifo) {
    const std::string dir = folderFor("pack-fifo", kStops[2]);
    mkdir((dir + "/tree").c_str(), 0777);
    writeFile(dir + "/tree/s", "stream");
    // No reader ever opens this FIFO, so an open for writing stays blocked until the signal.
    ASSERT_EQ(mkfifo((dir + "/out.cfb").c_str(), 0666), 0);
    const Spawned r = stopped({"cfb", "pack", "tree", "out.cfb"}, dir, SIGHUP);
    EXPECT_EQ(r.exitCode, 130) << r.err;
}

TEST(Signals, EndUnpackTakingBackWhatItWrote) {
    const std::string base = freshDirectory("signals-unpack-doc");
    bigTree(base + "/tree");
    const Spawned packed = kv::test::spawnKuvet({"cfb", "pack", "tree", "doc.cfb"}, base, {});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    // The document is packed once and its bytes are copied into each signal's folder, so every
    // pass starts from the same input.
    const std::string document = readFile(base + "/doc.cfb");
    for (const Stop &stop : kStops) {
        const std::string dir = folderFor("unpack", stop);
        writeFile(dir + "/doc.cfb", document);
        mkdir((dir + "/kept").c_str(), 0777);
        writeFile(dir + "/kept/mine", "mine");
        // The target exists already and holds a file that is not in the document: the stop must
        // leave exactly that file.
        const Spawned r = stopped({"cfb", "unpack", "doc.cfb", "kept"}, dir, stop.signal);
        EXPECT_EQ(r.exitCode, 130) << stop.name << ": " << r.err;
        EXPECT_EQ(kv::test::treeOf(dir + "/kept"), std::vector<std::string>{"/mine mine"})
            << stop.name;
        // The target does not exist this time, so the folder itself has to go too; lstat would
        // find even a dangling link left under that name.
        const Spawned fresh = stopped({"cfb", "unpack", "doc.cfb", "made"}, dir, stop.signal);
        EXPECT_EQ(fresh.exitCode, 130) << stop.name << ": " << fresh.err;
        struct stat st;
        EXPECT_NE(lstat((dir + "/made").c_str(), &st), 0) << "the folder it made is gone too";

        // Stopped once --force has replaced the folder Sub (the first entry):
        // what stood there comes back.
        mkdir((dir + "/forced").c_str(), 0777);
        mkdir((dir + "/forced/Sub").c_str(), 0777);
        writeFile(dir + "/forced/Sub/mine", "mine");
        // f198 is also a name in the document, so this file stands in the way of a stream just as
        // Sub stands in the way of a folder.
        writeFile(dir + "/forced/f198", "mine");
        const int pid =
            kv::test::startKuvet({"cfb", "unpack", "--force", "doc.cfb", "forced"}, dir, {});
        // The old file vanishing shows that the replacement has begun. Signalling as soon as
        // handlers are in place could come before that and leave nothing to restore. The wait
        // gives up after 5000 sleeps of 200 us, about one second.
        for (int i = 0; i < 5000 && lstat((dir + "/forced/Sub/mine").c_str(), &st) == 0; ++i)
            usleep(200);
        kill(pid, stop.signal);
        const Spawned forced = kv::test::waitKuvet(pid, dir);
        EXPECT_EQ(forced.exitCode, 130) << stop.name << ": " << forced.err;
        EXPECT_EQ(kv::test::treeOf(dir + "/forced"),
                  (std::vector<std::string>{"/Sub D", "/Sub/mine mine", "/f198 mine"}))
            << stop.name;
    }
}

// cfb put spools a source that cannot seek before it changes anything: a
// stop ends that spool even while the writer keeps the pipe open, and the
// document stays as it was.
TEST(Signals, EndPutSpoolingASourceThatDoesNotEnd) {
    const std::string dir = folderFor("put-fifo", kStops[0]);
    mkdir((dir + "/tree").c_str(), 0777);
    writeFile(dir + "/tree/s", "stream");
    ASSERT_EQ(kv::test::spawnKuvet({"cfb", "pack", "tree", "doc.cfb"}, dir, {}).exitCode, 0);
    const std::string before = readFile(dir + "/doc.cfb");
    ASSERT_EQ(mkfifo((dir + "/src").c_str(), 0666), 0);
    // The writer needs its own process: its open blocks until kuvet opens the other end.
    const pid_t writer = fork();
    if (writer == 0) { // writes a little, then holds the pipe open
        const int fd = open((dir + "/src").c_str(), O_WRONLY);
        // While this end stays open the reader gets no end of file after the 3 bytes, so only the
        // signal can end the spool in that time.
        if (fd >= 0 && write(fd, "abc", 3) == 3)
            sleep(10);
        // _exit skips the exit handlers and buffered output the child copied from the test
        // process.
        _exit(0);
    }
    const Spawned r = stopped({"cfb", "put", "doc.cfb", "New", "src"}, dir, SIGINT);
    // Killing the writer saves the rest of its sleep, and also ends it if it is still blocked in
    // open.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_TRUE(readFile(dir + "/doc.cfb") == before) << "the document changed";
}

TEST(Signals, EndCommandsThatReadAFifo) {
    const std::string dir = folderFor("readers", kStops[0]);
    // One FIFO serves all three commands, since nobody writes to it and each run blocks on it
    // anew.
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0666), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"info", "pipe"}, {"cfb", "ls", "pipe"}, {"cfb", "cat", "pipe", "S"}};
    for (const auto &args : commands) {
        const Spawned r = stopped(args, dir, SIGINT);
        EXPECT_EQ(r.exitCode, 130) << args[0] << " " << args[1] << ": " << r.err;
    }
}

TEST(Signals, AWritePastTheFileSizeLimitFailsAndSaysSo) {
    const std::string dir = freshDirectory("signals-xfsz");
    mkdir((dir + "/tree").c_str(), 0777);
    writeFile(dir + "/in.xwd", kv::test::pseudoColorXwd(300, 300));
    writeFile(dir + "/out.cfb", "old");
    writeFile(dir + "/out.ppm", "old");
    // Both stream sizes, 200000 bytes and 6 MiB, exceed these 16384 bytes, and so does the
    // picture: 300 x 300 pixels at three samples each take at least 270000 bytes as ppm.
    const long limit = 16 * 1024;
    // Pack's writes are buffered: the small stream fails at the last flush,
    // the one past the buffer while its bytes are written.
    for (const size_t size : {size_t{200000}, size_t{6} << 20}) {
        writeFile(dir + "/tree/big", std::string(size, 'z'));
        const Spawned pack = kv::test::waitKuvet(
            kv::test::startKuvet({"cfb", "pack", "tree", "out.cfb"}, dir, {}, limit), dir);
        // Exit 1 tells a reported failure from a death by SIGXFSZ, whose default action kills the
        // process. "File too large" is the system's text for EFBIG, the error write gives once
        // that signal is ignored or handled.
        EXPECT_EQ(pack.exitCode, 1) << pack.err;
        EXPECT_NE(pack.err.find("cannot write out.cfb: File too large"), std::string::npos)
            << pack.err;
    }
    const Spawned convert = kv::test::waitKuvet(
        kv::test::startKuvet({"convert", "in.xwd", "out.ppm"}, dir, {}, limit), dir);
    EXPECT_EQ(convert.exitCode, 1) << convert.err;
    EXPECT_NE(convert.err.find("File too large"), std::string::npos) << convert.err;
    // Checked after all three failed runs, so none of them may have touched the old outputs.
    EXPECT_EQ(readFile(dir + "/out.cfb"), "old");
    EXPECT_EQ(readFile(dir + "/out.ppm"), "old");
    std::vector<std::string> left;
    for (const std::string &entry : kv::test::treeOf(dir))
        if (entry.find('/', 1) == std::string::npos)
            left.push_back(entry.substr(0, entry.find(' ')));
    EXPECT_EQ(left, (std::vector<std::string>{"/in.xwd", "/out.cfb", "/out.ppm", "/tree"}));
}

} // namespace
