// Ctrl-C: a stop answered at the next progress poll, and nothing left behind.
// Its own program, since the first Ctrl-C stays in force for the process.
#include "run_kuvet.h"

#include "cli/convert.h"
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(KuvetCancel, CtrlCWhileReadingStandardInputExitsWith130LeavingNothing) {
    const std::string dir = freshDirectory("cancel-stdin");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        const std::string out = dir + "/out.png";
        execl(KUVET_BIN_DIR "/kuvet", "kuvet", "convert", "-", out.c_str(), nullptr);
        _exit(127);
    }
    close(in[0]);
    ASSERT_EQ(write(in[1], "partial", 7), 7);
    usleep(300 * 1000); // kuvet is now waiting for the rest of its input
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(in[1]);
    ASSERT_TRUE(WIFEXITED(status)) << "kuvet handled the interrupt itself";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{});
}

TEST(KuvetCancel, ImportStopsAtItsNextPollWithSixtyOne) {
    kv::cli::FilterLibrary filter;
    ASSERT_TRUE(filter.load()) << filter.error();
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

} // namespace
