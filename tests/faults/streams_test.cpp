// Inputs that cannot seek (a pipe, a FIFO, a process substitution,
// /dev/stdin, '-') are read as standard input is, by every command that
// reads a file; outputs that name a descriptor (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N) are written through it, never replaced.  Each case is
// the shell's own plumbing around a real kuvet.
#include "fault_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Runs kuvet inside bash scripts and compares the file each script makes with reference bytes.
// SetUp makes the inputs and takes the references from plain runs of kuvet itself, so the tests
// show that the plumbing changes nothing, not that the format is right. check() then runs its
// cases in order in one shared folder, where anything a script leaves behind is seen by the next.
struct Plumbing {
    const char *what;
    const char *script; // run by bash in the folder; $K is kuvet
    const char *file;   // the file it makes
    std::string expected;
};

class Streams : public testing::Test {
  protected:
    void SetUp() override {
        // Named after the running test, so tests run side by side do not share a folder.
        dir_ = freshDirectory(testing::UnitTest::GetInstance()->current_test_info()->name());
        writeFile(dir_ + "/in.xwd", kv::test::pseudoColorXwd(33, 17));
        mkdir((dir_ + "/tree").c_str(), 0777);
        writeFile(dir_ + "/tree/S", "stream bytes");
        // A fatal failure here keeps the test body from running without its references.
        ASSERT_EQ(run("$K cfb pack tree doc.cfb").exitCode, 0);
        ppm_ = run("$K convert --format ppm in.xwd -").out;
        ASSERT_FALSE(ppm_.empty());
        document_ = readFile(dir_ + "/doc.cfb");
        // What the example host prints after the picture, for a ppm to stdout.
        hostPpm_ = ppm_ + "in.xwd: 33 x 17, depth 8\nin.xwd: wrote /dev/stdout\n";
    }

    KuvetRun run(const std::string &script) const {
        // bash is named because <(...) is not plain sh. K is set in a command of its own, as $K
        // would be expanded before an assignment on the same command took effect.
        return runProgram(
            {"bash", "-c", "cd '" + dir_ + "' && K=" KUVET_BIN_DIR "/kuvet && " + script});
    }

    void check(const std::vector<Plumbing> &cases) {
        for (const Plumbing &c : cases) {
            // Removing the last case's file keeps a script that writes nothing from passing on old
            // bytes.
            unlink((dir_ + "/" + c.file).c_str());
            const KuvetRun r = run(c.script);
            // This is the script's status, and a pipeline reports its last command: for "$K info
            // ... | cut" it is cut's. The checks of stderr and of the file catch a kuvet that
            // failed earlier in the pipe.
            EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.what;
            EXPECT_TRUE(readFile(dir_ + "/" + c.file) == c.expected) << c.what;
        }
    }

    std::string dir_, ppm_, document_, hostPpm_;
};

TEST_F(Streams, InputsThatCannotSeekAreReadAsStandardInput) {
    const std::string listing = run("$K cfb ls doc.cfb").out;
    // FIFO writers run in the background because their open waits for the reader. A later case
    // removes p first, as mkfifo fails on an existing name. For info, cut drops the text up to the
    // first colon, so runs given different input names can be compared.
    check({
        {"a process substitution", "$K convert --format ppm <(cat in.xwd) out", "out", ppm_},
        {"a FIFO", "mkfifo p && { cat in.xwd > p & } && $K convert --format ppm p out", "out",
         ppm_},
        {"/dev/stdin on a pipe", "cat in.xwd | $K convert --format ppm /dev/stdin out", "out",
         ppm_},
        {"/dev/fd/N of a pipe", "cat in.xwd | $K convert --format ppm /dev/fd/0 out", "out", ppm_},
        {"info", "$K info <(cat in.xwd) | cut -d: -f2- > out", "out",
         run("$K info in.xwd | cut -d: -f2-").out},
        {"cfb ls", "$K cfb ls <(cat doc.cfb) > out", "out", listing},
        {"cfb ls -", "cat doc.cfb | $K cfb ls - > out", "out", listing},
        {"cfb cat -", "cat doc.cfb | $K cfb cat - S > out", "out", "stream bytes"},
        {"cfb cat of a FIFO",
         "rm -f p && mkfifo p && { cat doc.cfb > p & } && $K cfb cat p S > out", "out",
         "stream bytes"},
        {"cfb unpack -", "rm -rf un && cat doc.cfb | $K cfb unpack - un && cat un/S > out", "out",
         "stream bytes"},
    });
}

TEST_F(Streams, OutputsThatNameADescriptorAreWrittenThroughIt) {
    // On Linux, opening /dev/stdout on a regular file starts at offset 0, which would overwrite
    // the 7 bytes of "before\n"; writing through the descriptor continues after them and moves the
    // offset that the following echo shares. In the first /dev/fd/3 case "before" goes to the
    // script's stdout, so out holds the picture alone.
    check({
        {"convert to /dev/stdout, appended",
         "echo before > out && $K convert --format ppm in.xwd /dev/stdout >> out && echo after >> "
         "out",
         "out", "before\n" + ppm_ + "after\n"},
        {"convert to /dev/stdout between two lines",
         "{ echo before; $K convert --format ppm in.xwd /dev/stdout; echo after; } > out", "out",
         "before\n" + ppm_ + "after\n"},
        {"convert to /dev/fd/3",
         "{ echo before; $K convert --format ppm in.xwd /dev/fd/3; } 3> out", "out", ppm_},
        {"convert to /proc/self/fd/1",
         "{ echo before; $K convert --format ppm in.xwd /proc/self/fd/1; } > out", "out",
         "before\n" + ppm_},
        {"pack to /dev/stdout between two lines",
         "{ echo before; $K cfb pack tree /dev/stdout; echo after; } > out", "out",
         "before\n" + document_ + "after\n"},
        {"pack to /dev/fd/3, appended", "echo before > out && $K cfb pack tree /dev/fd/3 3>> out",
         "out", "before\n" + document_},
        {"the driver's own path output to /dev/stdout, appended",
         "echo before > out && " KUVET_BIN_DIR "/xwd_host in.xwd /dev/stdout >> out 2>/dev/null",
         "out", "before\n" + hostPpm_},
    });
}

} // namespace
