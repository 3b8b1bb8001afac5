// The progress bar as a terminal shows it: kuvet runs with standard error on
// a pseudo-terminal, and what it draws there is read back.
#include "cli/progress.h"
#include "large_dump.h"
#include "run_kuvet.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The exit code stays -1 when no pseudo-terminal could be set up, which fails the callers' check
// for 0.
struct TerminalRun {
    int exitCode = -1;
    std::string screen; // every byte written to the terminal
};

// Runs kuvet with standard error on a new pseudo-terminal (standard output
// and input on /dev/null).
TerminalRun runOnTerminal(const std::vector<std::string> &args) {
    TerminalRun run;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The other side can be opened only after grantpt and unlockpt have succeeded.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return run;
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    const int null = open("/dev/null", O_RDWR);
    std::vector<std::string> argv{KUVET_BIN_DIR "/kuvet"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The master goes on the close list so that the child does not hold the reading side of its
    // own terminal.
    const int pid = startProgram(argv, null, null, terminal, {master});
    // The parent's copy must go before the loop: while any descriptor for this side is open, the
    // master never reports that the last writer has left.
    close(terminal);
    close(null);
    char buffer[4096];
    for (;;) { // the terminal reads EIO once the last writer has gone
        pollfd p{master, POLLIN, 0};
        // A minute of silence ends the reading, so a hung program does not block here forever.
        if (poll(&p, 1, 60000) <= 0)
            break;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        run.screen.append(buffer, static_cast<size_t>(n));
    }
    // Closed before waiting, so a program still drawing after that timeout gets a write error
    // instead of blocking on a full terminal.
    close(master);
    run.exitCode = waitForProgram(pid);
    return run;
}

struct Bar {
    int percent;
    std::string label;
};

// Every state of the bar drawn: "\r[####   ]  42% LABEL\033[K".
std::vector<Bar> bars(const std::string &screen) {
    // Thirty cells of '#' or space, then a percentage padded on the left, then a label that runs
    // up to the erase sequence. The final clearing of the line has no brackets and so is not
    // counted as a bar.
    static const std::regex drawn("\r\\[[# ]{30}\\] +([0-9]+)% ([^\r\x1b]*)\x1b\\[K");
    std::vector<Bar> out;
    // Matches come from left to right without overlap, so the result is in drawing order.
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), drawn);
         it != std::sregex_iterator(); ++it)
        out.push_back({std::stoi((*it)[1]), (*it)[2]});
    return out;
}

TEST(KuvetProgress, ABatchBarShowsFromTheStartAndMovesByBytesInsideAFile) {
    const std::string dir = freshDirectory("progress-batch");
    // The raster alone is 1200 * 900 * 4 = 4,320,000 bytes, enough work for the bar to be drawn
    // between start and end.
    writeFile(dir + "/big.xwd", noisyTrueColorDump(1200, 900));
    writeFile(dir + "/small.xwd", readFile(KUVET_SOURCE_DIR "/samples/screen.xwd"));
    const TerminalRun run = runOnTerminal(
        {"convert", "-j", "1", "-o", dir + "/out", dir + "/big.xwd", dir + "/small.xwd"});
    ASSERT_EQ(run.exitCode, 0) << run.screen;
    const std::vector<Bar> shown = bars(run.screen);
    ASSERT_FALSE(shown.empty()) << run.screen;
    EXPECT_EQ(shown.front().percent, 0);
    EXPECT_EQ(shown.front().label, "0/2 files") << "drawn before any file is done";
    bool movedInsideTheFirstFile = false;
    int last = 0;
    for (const Bar &b : shown) {
        EXPECT_GE(b.percent, last) << "never goes back";
        last = b.percent;
        // A bar at 40% still labelled "0/2 files" proves movement by bytes; counting finished
        // files alone would stay at 0% under that label.
        movedInsideTheFirstFile |= b.label == "0/2 files" && b.percent > 0 && b.percent < 100;
    }
    EXPECT_TRUE(movedInsideTheFirstFile) << "the big file is most of the bytes";
    EXPECT_EQ(shown.back().label, "2/2 files");
    EXPECT_EQ(shown.back().percent, 100);
    // The sequence is four bytes: return, escape, '[' and 'K'. The subtraction cannot wrap,
    // because at least one bar was found above.
    EXPECT_EQ(run.screen.substr(run.screen.size() - 4), "\r\033[K") << "cleared at the end";
}

// A batch's share of one file, poll by poll: reading fills it, or only its
// first half where the driver works on after the last row, whose own
// percentage (from 0 again) then fills the rest; it never goes back.
TEST(KuvetProgress, AFilesShareMovesThroughTheDriversWorkAfterItsLastRow) {
    const struct {
        const char *name;
        bool workAfterRows;
        std::vector<int> polls;
        std::vector<uint64_t> shares; // of 1000 bytes
    } cases[] = {
        {"ppm: reading is all", false, {0, 40, 100}, {0, 400, 1000}},
        {"held png: reading, then the compression from 0",
         true,
         {0, 50, 100, 0, 30, 100},
         {0, 250, 500, 500, 650, 1000}},
        {"streamed png: the chunks still in flight after the last row",
         true,
         {30, 100, 90, 100},
         {150, 500, 950, 1000}},
        {"the driver's polls while rows arrive lag the filter's a little",
         true,
         {60, 58, 70},
         {300, 300, 350}},
        {"a fall of more than a few points is the driver's work",
         true,
         {90, 10, 60},
         {450, 550, 800}},
        {"out of range", false, {-5, 130}, {0, 1000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kv::cli::ConversionShare share(1000, c.workAfterRows);
        std::vector<uint64_t> shares;
        for (int percent : c.polls)
            shares.push_back(share.poll(percent));
        EXPECT_EQ(shares, c.shares);
    }
}

TEST(KuvetProgress, OneConversionShowsItsInputAndNothingWithoutATerminal) {
    const std::string dir = freshDirectory("progress-one");
    writeFile(dir + "/big.xwd", noisyTrueColorDump(1200, 900));
    const TerminalRun run = runOnTerminal({"convert", dir + "/big.xwd", dir + "/big.png"});
    ASSERT_EQ(run.exitCode, 0) << run.screen;
    const std::vector<Bar> shown = bars(run.screen);
    // Two draws could be just the start and the end, so a third is required.
    ASSERT_GE(shown.size(), 3u) << run.screen;
    for (const Bar &b : shown)
        EXPECT_EQ(b.label, dir + "/big.xwd");
    // runKuvet gives the program a pipe as standard error. The new output name keeps this run from
    // meeting the first one's file.
    const KuvetRun piped = runKuvet({"convert", dir + "/big.xwd", dir + "/again.png"});
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.err, "") << "no bar when standard error is no terminal";
}

} // namespace
