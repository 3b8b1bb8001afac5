// Ctrl-C: a stop answered at the next progress poll, and nothing left behind.
// Its own program, since the first Ctrl-C stays in force for the process.
#include "large_dump.h"
#include "run_kuvet.h"

#include "cli/convert.h"
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(KuvetCancel, CtrlCWhileReadingStandardInputExitsWith130LeavingNothing) {
    const std::string dir = freshDirectory("cancel-stdin");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const int pid = startProgram({KUVET_BIN_DIR "/kuvet", "convert", "-", dir + "/out.png"}, in[0],
                                 -1, -1, {in[1]});
    close(in[0]);
    ASSERT_EQ(write(in[1], "partial", 7), 7);
    usleep(300 * 1000); // kuvet is now waiting for the rest of its input
    kill(pid, SIGINT);
    EXPECT_EQ(waitForProgram(pid), 130) << "kuvet handled the interrupt itself";
    close(in[1]);
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{});
}

TEST(KuvetCancel, ImportStopsAtItsNextPollWithSixtyOne) {
    kv::cli::FilterLibrary filter;
    std::string loadError;
    ASSERT_TRUE(filter.load(loadError)) << loadError;
    const uintptr_t setup = filter.createSetup(0, 0, 0, 0);
    ASSERT_NE(setup, 0u);
    kv::cli::installInterruptHandler();
    // The first Ctrl-C only asks the import to stop.  It goes to the
    // process: one thread of its own takes it.
    kill(getpid(), SIGINT);
    for (int i = 0; i < 500 && !kv::cli::cancelRequested(); ++i)
        usleep(2000);
    ASSERT_TRUE(kv::cli::cancelRequested());

    const std::string dir = freshDirectory("cancel-import");
    writeFile(dir + "/out.png", "old");
    kv::cli::ConvertJob job{KUVET_SOURCE_DIR "/samples/screen.xwd", dir + "/out.png", "png"};
    const kv::cli::ConvertResult result = kv::cli::convertOne(filter, setup, job, nullptr);
    EXPECT_EQ(result.status, 61);
    EXPECT_EQ(result.hostError, "");
    EXPECT_EQ(readFile(dir + "/out.png"), "old");
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"out.png"});
    filter.destroySetup(setup);
}

// A conversion with Ctrl-C at the driver's first progress poll of its own
// work after the last row (the percentage starts again from the bottom).
struct StoppedInTheDriversWork {
    kv::cli::ConvertResult result;
    bool reached = false;          // the driver polled at all
    int polls = 0;                 // every poll of the conversion
    std::vector<int> afterTheStop; // the percentages polled after it
    int stopMilliseconds = 0;      // from the stop to the end of the conversion
};

StoppedInTheDriversWork convertWithCtrlCInTheDriversWork(const kv::cli::ConvertJob &job) {
    StoppedInTheDriversWork run;
    kv::cli::FilterLibrary filter;
    std::string loadError;
    EXPECT_TRUE(filter.load(loadError)) << loadError;
    const uintptr_t setup = filter.createSetup(0, 0, 0, 0);
    EXPECT_NE(setup, 0u);
    if (setup == 0)
        return run;
    kv::cli::installInterruptHandler();
    int last = -1;
    std::chrono::steady_clock::time_point stopped;
    const auto progress = [&](int percent) {
        ++run.polls;
        if (run.reached)
            run.afterTheStop.push_back(percent);
        if (!run.reached && percent < last) {
            run.reached = true; // the driver's first poll: Ctrl-C now
            kill(getpid(), SIGINT);
            for (int i = 0; i < 500 && !kv::cli::cancelRequested(); ++i)
                usleep(2000);
            stopped = std::chrono::steady_clock::now();
        }
        last = percent;
    };
    run.result = kv::cli::convertOne(filter, setup, job, progress);
    run.stopMilliseconds = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - stopped)
                                   .count());
    filter.destroySetup(setup);
    return run;
}

// Ctrl-C while libwebp encodes, after the last row was read: the driver's
// own progress polls carry the stop, libwebp is aborted, and OUT stays as
// it was.
TEST(KuvetCancel, CtrlCDuringTheWebpEncodingStopsItWithSixtyOneLeavingNothing) {
    const std::string dir = freshDirectory("cancel-webp");
    writeFile(dir + "/in.xwd", noisyTrueColorDump(600, 400));
    writeFile(dir + "/out.webp", "old");
    const StoppedInTheDriversWork run =
        convertWithCtrlCInTheDriversWork({dir + "/in.xwd", dir + "/out.webp", "webp:effort=9"});
    EXPECT_TRUE(run.reached) << "no progress came from the encoding (" << run.polls << " polls)";
    EXPECT_EQ(run.result.status, 61);
    EXPECT_EQ(readFile(dir + "/out.webp"), "old");
    EXPECT_EQ(listDirectory(dir), (std::vector<std::string>{"in.xwd", "out.webp"}));
}

// Ctrl-C during the compression a held PNG does after its last row: the
// driver's first poll of it carries the stop, the compression ends there
// with no poll of its own after it (the filter's check after the band, at
// the whole input read, is all that follows), and OUT stays as it was.
// The default effort, and 8, the slowest on zlib alone.
struct HeldPngCase {
    const char *format;
    const char *folder;
};
class KuvetCancelHeldPng : public testing::TestWithParam<HeldPngCase> {};

TEST_P(KuvetCancelHeldPng, CtrlCDuringTheFinalCompressionStopsItWithSixtyOneLeavingNothing) {
    const std::string dir = freshDirectory(GetParam().folder); // the cases run side by side
    writeFile(dir + "/in.xwd", noisyPaletteDump(3000, 2000));
    writeFile(dir + "/out.png", "old");
    const StoppedInTheDriversWork run =
        convertWithCtrlCInTheDriversWork({dir + "/in.xwd", dir + "/out.png", GetParam().format});
    ASSERT_TRUE(run.reached) << "no progress came from the compression";
    RecordProperty("stop_ms", run.stopMilliseconds);
    EXPECT_EQ(run.result.status, 61);
    EXPECT_LE(run.afterTheStop.size(), 1u) << "the compression went on after the stop";
    for (int percent : run.afterTheStop)
        EXPECT_EQ(percent, 100) << "the compression went on after the stop";
    EXPECT_EQ(readFile(dir + "/out.png"), "old");
    EXPECT_EQ(listDirectory(dir), (std::vector<std::string>{"in.xwd", "out.png"}));
}

INSTANTIATE_TEST_SUITE_P(Efforts, KuvetCancelHeldPng,
                         testing::Values(HeldPngCase{"png", "cancel-held-png"},
                                         HeldPngCase{"png:effort=8", "cancel-held-png8"}));

// A batch stopped halfway says how far it got: the files converted stay,
// the one in progress leaves nothing, and the rest were not started.
TEST(KuvetCancel, ACancelledBatchSaysHowManyFilesWereConvertedAndThatTheRestWereNot) {
    const std::string dir = freshDirectory("cancel-batch");
    writeFile(dir + "/noise", noisyTrueColorDump(1600, 1200));
    constexpr int kFiles = 12;
    std::vector<std::string> args{KUVET_BIN_DIR "/kuvet", "convert", "-j", "1", "-o", dir + "/out"};
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = dir + "/f" + std::to_string(10 + i) + ".xwd";
        ASSERT_EQ(symlink((dir + "/noise").c_str(), name.c_str()), 0);
        args.push_back(name);
    }
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const int pid = startProgram(args, -1, -1, err[1], {err[0]});
    close(err[1]);
    // Cancel once the first file is there, with the second on its way.
    struct stat st;
    for (int waited = 0; waited < 3000 && stat((dir + "/out/f10.png").c_str(), &st) != 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGINT);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(err[0]);
    EXPECT_EQ(waitForProgram(pid), 130) << said;

    int converted = -1, total = -1, rest = -1;
    ASSERT_EQ(std::sscanf(said.c_str(),
                          "kuvet: cancelled: %d of %d files converted; the other %d were not "
                          "converted\n",
                          &converted, &total, &rest),
              3)
        << said;
    EXPECT_EQ(total, kFiles);
    EXPECT_GE(converted, 1);
    EXPECT_LT(converted, kFiles) << "the cancel came before the end";
    EXPECT_EQ(converted + rest, kFiles);
    std::vector<std::string> written;
    for (int i = 0; i < converted; ++i)
        written.push_back("f" + std::to_string(10 + i) + ".png");
    EXPECT_EQ(listDirectory(dir + "/out"), written) << "the converted files, and no temporary";
}

} // namespace
