// The host kuvet as a user runs it: command line, exit codes, and what it
// leaves on disk.
#include "run_kuvet.h"

#include "cli/batch.h"
#include "cli/convert.h"
#include "cli/long_path_input.h"
#include "cli/memory_budget.h"
#include "cli/messages.h"
#include "cli/output_formats.h"
#include "cli/replacement_file.h"
#include "driver/core_count.h"
#include "driver/output_format.h"
#include "driver/output_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using kv::cli::batchOutputName;
using kv::cli::describeStatus;
using kv::cli::formatFromExtension;

// The arguments alone must settle each case, so the file names in them are made up. The program
// has to end with 2, give the reason on standard error and print nothing on standard output.
TEST(KuvetCommandLine, UsageErrorsExitWithTwoAndSayWhy) {
    struct Case {
        std::vector<std::string> args;
        // A piece of the message rather than its whole text, looked up with find, so the words
        // around it may change without breaking the case.
        const char *said;
    };
    // The two clash cases rest on how batch names are built: the input's folder is dropped and
    // .xwd is removed in either letter case. So x/a.xwd and y/a.xwd both become dir/a.png, and so
    // do a.xwd and a.XWD. Both must be caught before the first file is converted, or one result
    // would overwrite the other.
    const Case cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"convert"}, "needs IN and OUT"},
        {{"convert", "a.xwd"}, "needs IN and OUT"},
        {{"convert", "a.xwd", "b.png", "c.png"}, "one IN and one OUT"},
        {{"convert", "a.xwd", "b.gif"}, "cannot tell the format"},
        {{"convert", "a.xwd", "-"}, "cannot tell the format"},
        {{"convert", "-j", "2", "a.xwd", "b.png"}, "-j works with -o"},
        {{"convert", "-o", "dir", "-j", "0", "a.xwd"}, "-j needs a number"},
        {{"convert", "-o", "dir", "-j", "x", "a.xwd"}, "-j needs a number"},
        {{"convert", "--format"}, "needs a value"},
        {{"convert", "--format=", "a", "b"}, "needs a value"},
        {{"convert", "--bogus", "a", "b"}, "unknown option"},
        {{"convert", "-o", "dir"}, "at least one FILE"},
        {{"convert", "-o", "dir", "-"}, "standard input"},
        {{"convert", "-o", "dir", "x/a.xwd", "y/a.xwd"}, "would both write dir/a.png"},
        {{"convert", "-o", "dir", "a.xwd", "a.XWD"}, "would both write"},
        {{"info"}, "at least one FILE"},
        {{"info", "--yaml", "a"}, "unknown option"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const KuvetRun run = runKuvet(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // The cases pass the relative name dir to -o, so the check looks in the test's own working
    // directory. A folder of that name left there by something else would fail it too.
    struct stat st;
    EXPECT_NE(stat("dir", &st), 0) << "nothing ran, not even the folder was made";
}

TEST(KuvetConvert, FailedConversionLeavesOutputExactlyAsItWas) {
    const std::string dir = freshDirectory("failed");
    writeFile(dir + "/junk.xwd", "this is not a window dump");
    writeFile(dir + "/out.png", "precious");
    // An unusual mode, so that a new file put in place of the old one with default permissions
    // would show up below even if its content were right.
    chmod((dir + "/out.png").c_str(), 0640);
    // Two kinds of failure: the first input can be opened but is no dump, the second cannot be
    // opened at all. Both must leave the same OUT, so one setup serves both rounds.
    for (const std::string &input : {dir + "/junk.xwd", dir + "/missing.xwd"}) {
        SCOPED_TRACE(input);
        const KuvetRun run = runKuvet({"convert", input, dir + "/out.png"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(input), std::string::npos) << "names the file: " << run.err;
        EXPECT_EQ(readFile(dir + "/out.png"), "precious");
        struct stat st;
        ASSERT_EQ(stat((dir + "/out.png").c_str(), &st), 0);
        // The mask 07777 drops the file type bits that st_mode also holds and keeps the
        // permission, set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(listDirectory(dir), (std::vector<std::string>{"junk.xwd", "out.png"}))
            << "no temporary file left behind";
    }
    // The same failure with no earlier OUT: the folder listing must not change, so not even an
    // empty new.png may remain.
    const KuvetRun absent = runKuvet({"convert", dir + "/junk.xwd", dir + "/new.png"});
    EXPECT_EQ(absent.exitCode, 1);
    EXPECT_EQ(listDirectory(dir), (std::vector<std::string>{"junk.xwd", "out.png"}));
}

// The data reaches the disk before a rename only where the rename replaces
// a file (an old content a crash could lose); a new name is not synced.
TEST(KuvetConvert, OnlyAReplacedFileIsSyncedBeforeTheRename) {
    const std::string dir = freshDirectory("sync");
    writeFile(dir + "/old.png", "old");
    // The link's text is relative and is resolved from the folder the link is in, so it names
    // dir/old.png wherever the test runs.
    ASSERT_EQ(symlink("old.png", (dir + "/link.png").c_str()), 0);
    // Each row gives the target, the sync wish passed to commit, and whether a sync must have
    // happened. new.png asks for one and gets none because nothing is replaced. The order matters:
    // old.png already holds "new" when link.png is tried, so that row proves the sync and the
    // intact link, not a change of content.
    const struct {
        const char *target;
        bool sync;
        bool synced;
    } cases[] = {{"new.png", true, false},
                 {"old.png", true, true},
                 {"link.png", true, true}, // replaces the file it names
                 {"other.png", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        const std::string target = dir + "/" + c.target;
        struct stat st;
        // stat follows links, so link.png counts as existing and hands open the details of
        // old.png. A target that does not exist is passed as a null pointer.
        const bool exists = stat(target.c_str(), &st) == 0;
        kv::cli::ReplacementFile file;
        std::string error;
        ASSERT_TRUE(file.open(target, exists ? &st : nullptr, true, error)) << error;
        ASSERT_EQ(write(file.fd(), "new", 3), 3);
        ASSERT_TRUE(file.commit(c.sync, error)) << error;
        EXPECT_EQ(file.synced(), c.synced);
        EXPECT_EQ(readFile(target), "new");
    }
    struct stat st;
    // lstat looks at the link itself. With stat this check would see the regular file behind it
    // and could not tell whether the link had been replaced.
    ASSERT_EQ(lstat((dir + "/link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link still points at the file";
    EXPECT_EQ(listDirectory(dir),
              (std::vector<std::string>{"link.png", "new.png", "old.png", "other.png"}));
}

TEST(KuvetConvert, DevicesAreWrittenDirectlyNeverReplaced) {
    const std::string dir = freshDirectory("device");
    writeFile(dir + "/junk.xwd", "junk");
    // /dev/null has no extension to take a format from, hence --format. The junk input makes the
    // conversion fail, and the device must survive that too: a rename over it would leave a
    // regular file, which S_ISCHR below would reveal.
    const KuvetRun run = runKuvet({"convert", "--format", "png", dir + "/junk.xwd", "/dev/null"});
    EXPECT_EQ(run.exitCode, 1);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is still the device";
}

TEST(KuvetConvert, OutputInAFolderThatCannotBeWrittenIsAPlainFailure) {
    const std::string dir = freshDirectory("nofolder");
    writeFile(dir + "/junk.xwd", "junk");
    // The input is junk as well, yet the message looked for is the one about OUT, with the
    // system's reason behind the path.
    const KuvetRun run = runKuvet({"convert", dir + "/junk.xwd", dir + "/no/such/dir/out.png"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot write " + dir + "/no/such/dir/out.png: No such file"),
              std::string::npos)
        << run.err;
}

TEST(KuvetMessages, EveryStatusCodeIsASentence) {
    // The codes that must have wording of their own. A new code with its own sentence belongs in
    // this list, or nothing here checks it.
    const int32_t known[] = {0,  -1, -7, -23, -24, 7,  9,  12,    13,    14,   15,
                             19, 23, 25, 26,  27,  61, 65, 17921, 17922, 17923};
    std::set<std::string> seen;
    for (int32_t code : known) {
        const std::string sentence = describeStatus(code);
        // The word "status" must not appear in the sentence for a listed code. An unlisted one
        // such as 4711 has to show its number instead, so that a user can still report it.
        EXPECT_EQ(sentence.find("status"), std::string::npos) << code << ": " << sentence;
        EXPECT_GT(sentence.size(), 8u) << code;
        seen.insert(sentence);
    }
    // The set drops repeated sentences. With 21 codes listed, at least 20 different sentences must
    // come out, which leaves room for one shared pair.
    EXPECT_GE(seen.size(), std::size(known) - 1) << "17921 and 17922 may share one";
    EXPECT_NE(describeStatus(4711).find("4711"), std::string::npos) << "unknown codes name it";
    EXPECT_NE(kv::cli::failureLine("a.xwd", -24).find("kuvet: a.xwd is not an XWD file"),
              std::string::npos);
}

TEST(KuvetNames, FormatsFromExtensionsAndBatchOutputNames) {
    // An empty format means that the name does not tell. The extension is taken from the last path
    // component, so dir.png/file has none, and letter case is ignored, so e.WebP gives webp.
    const std::pair<const char *, const char *> formats[] = {
        {"a.png", "png"},     {"A.PNG", "png"}, {"x/y.ppm", "ppm"}, {"b.pam", "pam"},
        {"c.trace", "trace"}, {"d.gif", ""},    {"e.WebP", "webp"}, {"noext", ""},
        {"dir.png/file", ""}, {"-", ""}};
    for (const auto &[output, format] : formats)
        EXPECT_EQ(formatFromExtension(output), format) << output;

    struct Name {
        const char *dir, *input, *format, *output;
    };
    // The output name is the folder, the input's last component without a final .xwd, and the
    // format's name up to the colon. x.xwd.gz does not end in .xwd and keeps everything, giving
    // x.xwd.gz.pam. A file called just .xwd keeps its name, since removing the ending would leave
    // nothing.
    const Name names[] = {
        {"out", "a/b/screen.xwd", "png", "out/screen.png"},
        {"out/", "screen.XWD", "png:level=1", "out/screen.png"},
        {"out", "dump", "ppm", "out/dump.ppm"},
        {"out", "x.xwd.gz", "pam", "out/x.xwd.gz.pam"},
        {"out", "desk.xwd", "webp:effort=9", "out/desk.webp"},
        {"o", ".xwd", "trace", "o/.xwd.trace"},
    };
    for (const Name &n : names)
        EXPECT_EQ(batchOutputName(n.dir, n.input, n.format), n.output) << n.input;
}

// -j N, else one worker per available core; never more workers than files.
TEST(KuvetBatch, WorkersAreTheJobsAskedForOrTheCoresAndNeverMoreThanTheFiles) {
    EXPECT_EQ(vordel::batchWorkers(3, 10), 3u);
    EXPECT_EQ(vordel::batchWorkers(8, 2), 2u);
    // No files still gives one worker, so a caller does not have to handle a count of zero.
    EXPECT_EQ(vordel::batchWorkers(0, 0), 1u);
    EXPECT_EQ(vordel::batchWorkers(0, 100000), unsigned(vordel::availableCores()));
}

// The text written for a format parses back to the same settings.
TEST(KuvetBatch, FormatTextParsesBackToTheSameSettings) {
    // The texts must already be in the form formatText writes, because they are compared character
    // by character: options in this order, and settings not given are not added. png:threads=3
    // therefore comes back without a level or an effort.
    for (const char *text : {"png:effort=9,level=0,reduce=0,threads=1024", "png:threads=3", "ppm",
                             "pam", "webp:effort=1", "trace", "memory"}) {
        vordel::OutputFormat format, again;
        ASSERT_EQ(vordel::parseOutputFormat(text, format), 0) << text;
        char written[128];
        ASSERT_GT(vordel::formatText(format, written, sizeof written), 0u) << text;
        EXPECT_STREQ(written, text);
        ASSERT_EQ(vordel::parseOutputFormat(written, again), 0) << written;
        EXPECT_EQ(again.kind, format.kind);
        EXPECT_EQ(again.pngThreads, format.pngThreads);
        EXPECT_EQ(again.webpEffort, format.webpEffort);
    }
    // The text png:level=9 takes 11 characters and a terminator, far more than 4 bytes. The result
    // must be 0 rather than a shortened text, which could parse as different settings.
    char tiny[4];
    vordel::OutputFormat format;
    ASSERT_EQ(vordel::parseOutputFormat("png:level=9", format), 0);
    EXPECT_EQ(vordel::formatText(format, tiny, sizeof tiny), 0u) << "a text that does not fit";
}

// Conversions that hold their picture share the batch's memory: one that
// does not fit beside the others waits for a release, one larger than the
// whole budget runs alone, and streaming formats (0 bytes) never wait.
TEST(KuvetBatch, MemoryBudgetMakesLargeConversionsTakeTurns) {
    kv::cli::MemoryBudget budget(100);
    ASSERT_TRUE(budget.acquire(60));
    // This runs on the test's own thread while 60 of 100 bytes are held. If a request for 0 bytes
    // waited, the test would hang here, since nobody else would release anything.
    ASSERT_TRUE(budget.acquire(0));
    // Written by the waiter and read by this thread before the join, so it has to be atomic.
    std::atomic<bool> second{false};
    std::thread waiter([&] {
        ASSERT_TRUE(budget.acquire(60));
        second = true;
    });
    // The pause gives a wrongly granted request time to show itself. A waiter that starts late
    // also leaves the flag false, so a slow machine cannot cause a false failure here.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(second) << "60 + 60 bytes held at once under a budget of 100";
    budget.release(60);
    // The join returns once the release has woken the waiter; a release that woke nobody would
    // leave the test hanging at this point.
    waiter.join();
    EXPECT_TRUE(second);
    budget.release(60);
    // Nothing but the 0-byte hold from above is outstanding, and it must not count as a neighbour.
    // Otherwise a conversion larger than the budget would wait for ever.
    ASSERT_TRUE(budget.acquire(500)) << "alone, even past the budget";
    budget.release(500);
    EXPECT_GT(kv::cli::batchMemoryLimit(), 0u);
}

TEST(KuvetHostIO, ReadsAFileThroughTheCallbackProtocol) {
    const std::string dir = freshDirectory("hostio");
    writeFile(dir + "/data", "0123456789");
    kv::cli::HostInput input{(dir + "/data").c_str()};
    const std::string path = dir + "/data";
    input.path = path.c_str();
    // One procedure serves all operations, chosen by its second argument: 1 opens, 2 reads, 3
    // writes, 4 seeks and 5 closes. An open takes the HostInput's address and returns a cookie,
    // with 0 for failure; the other calls take that cookie.
    auto proc = kv::cli::hostReadProcedure;
    const intptr_t source = reinterpret_cast<intptr_t>(&input);
    EXPECT_EQ(proc(source, 1, 0, 1), 0) << "opening for writing is refused";
    EXPECT_EQ(proc(source, 1, 0, 0x1000), 0);
    const intptr_t cookie = proc(source, 1, reinterpret_cast<intptr_t>(""), 0);
    ASSERT_NE(cookie, 0);
    char buffer[16] = {};
    EXPECT_EQ(proc(cookie, 2, reinterpret_cast<intptr_t>(buffer), 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // A seek gets its offset through a pointer and its origin as the last argument, and returns
    // the new position. From 8 in a file of 10 bytes, a read of 16 yields the 2 that are left.
    int32_t offset = 8;
    EXPECT_EQ(proc(cookie, 4, reinterpret_cast<intptr_t>(&offset), 0), 8);
    EXPECT_EQ(proc(cookie, 2, reinterpret_cast<intptr_t>(buffer), 16), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(proc(cookie, 2, reinterpret_cast<intptr_t>(buffer), 16), 0) << "the end";
    // Origin 2 counts from the end: 10 - 3 = 7. The seek after it, to 100 before the start, must
    // be refused with -1.
    offset = -3;
    EXPECT_EQ(proc(cookie, 4, reinterpret_cast<intptr_t>(&offset), 2), 7);
    offset = -100;
    EXPECT_EQ(proc(cookie, 4, reinterpret_cast<intptr_t>(&offset), 0), -1);
    EXPECT_EQ(proc(cookie, 3, reinterpret_cast<intptr_t>(buffer), 1), -1) << "read-only";
    EXPECT_EQ(proc(cookie, 5, 0, 0), 0);
    kv::cli::HostInput missing{"/nonexistent/kuvet/host-io"};
    EXPECT_EQ(proc(reinterpret_cast<intptr_t>(&missing), 1, 0, 0), 0);
}

TEST(KuvetStandardInput, BecomesAMemoryImageThatKeepsTrailingZeros) {
    kv::cli::FilterLibrary filter;
    std::string loadError;
    ASSERT_TRUE(filter.load(loadError)) << loadError;
    const std::string dir = freshDirectory("stdin");
    // The length is given because the literal holds zero bytes, where a plain C string would end.
    // The data also contains 0xFF, the marker's own value, and ends in a zero.
    const std::string bytes("AB\0\0\xFF\0", 6);
    writeFile(dir + "/in", bytes);
    const int saved = dup(0);
    FILE *in = std::fopen((dir + "/in").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    dup2(fileno(in), 0);
    std::string error;
    const uintptr_t handle = kv::cli::readStandardInput(filter, error);
    // Descriptor 0 is put back before the handle is checked, since a failing ASSERT leaves the
    // test at once and later tests in this process would then read the wrong input.
    dup2(saved, 0);
    close(saved);
    std::fclose(in);
    ASSERT_NE(handle, 0u) << error;
    // Six bytes of input plus one marker byte make 7. The marker comes after the final zero, so
    // trailing zeros of the input can be told from padding.
    EXPECT_EQ(filter.symbol<uint32_t(uintptr_t)>("GlobalSize")(handle), 7u);
    const auto *data = static_cast<const char *>(filter.globalLock(handle));
    EXPECT_EQ(std::string(data, 6), bytes);
    EXPECT_EQ(static_cast<uint8_t>(data[6]), 0xFF) << "the end marker";
    filter.globalFree(handle);
}

} // namespace
