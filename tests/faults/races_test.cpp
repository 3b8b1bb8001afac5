// Files that change while kuvet works on them.  Each race is made exact:
// kuvet is stopped at the call that matters (the pause_at shim), the test
// swaps or changes files then, and lets it go on.  Nothing outside the
// folder a command was given may be touched, and what it leaves is whole.
#include "fault_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kv::test::Spawned;

// Packs `tree` (made by the caller below dir) into dir/doc.cfb.
void pack(const std::string &dir) {
    const Spawned packed = kv::test::spawnKuvet({"cfb", "pack", "tree", "doc.cfb"}, dir, {});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A folder outside the one unpack writes, holding what a swapped link
// would lead the clean-up to.
std::string outsider(const std::string &dir) {
    const std::string outside = dir + "/outside";
    mkdir(outside.c_str(), 0777);
    for (const char *name : {"f1", "f2", "big"})
        writeFile(outside + "/" + name, "not unpack's");
    return outside;
}

// A document of a storage A holding f1, f2 and a stream large enough that
// its copy is under way when a signal comes.
std::string unpackDocument(const std::string &name) {
    const std::string dir = freshDirectory(name);
    mkdir((dir + "/tree").c_str(), 0777);
    mkdir((dir + "/tree/A").c_str(), 0777);
    writeFile(dir + "/tree/A/f1", "one");
    writeFile(dir + "/tree/A/f2", std::string(300000, '2'));
    pack(dir);
    return dir;
}

TEST(Races, UnpackCancelledRemovesNothingThroughAFolderSwappedForALink) {
    // Stopped as it starts writing A/f2; A is then swapped for a link to a
    // folder outside, and the stop comes: once (the clean-up as the walk
    // unwinds), or twice (the clean-up of the second signal).
    struct Case {
        const char *what;
        std::vector<int> signals;
    };
    const Case cases[] = {{"one signal", {SIGTERM}}, {"two signals", {SIGINT, SIGTERM}}};
    for (const Case &c : cases) {
        const std::string dir = unpackDocument(std::string("races-unpack-link-") +
                                               (c.signals.size() == 1 ? "once" : "twice"));
        const std::string outside = outsider(dir);
        const int pid =
            kv::test::startKuvet({"cfb", "unpack", "doc.cfb", "out"}, dir,
                                 kv::test::pauseAt("write", "f2", {"KUVET_PAUSE_HOLD=1"}));
        Spawned ended;
        ASSERT_TRUE(kv::test::waitStopped(pid, &ended, dir)) << c.what << ": " << ended.err;
        ASSERT_EQ(rename((dir + "/out/A").c_str(), (dir + "/A.moved").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), (dir + "/out/A").c_str()), 0);
        for (const int s : c.signals)
            kill(pid, s);
        kill(pid, SIGCONT);
        const Spawned r = kv::test::waitKuvet(pid, dir);
        EXPECT_EQ(r.exitCode, 130) << c.what << ": " << r.err;
        EXPECT_EQ(
            kv::test::treeOf(outside),
            (std::vector<std::string>{"/big not unpack's", "/f1 not unpack's", "/f2 not unpack's"}))
            << c.what;
        EXPECT_TRUE(exists(dir + "/out/A")) << c.what << ": the link is not unpack's either";
        // What unpack made itself, where it was moved, goes as it should.
        EXPECT_FALSE(exists(dir + "/A.moved/f2")) << c.what;
    }
}

TEST(Races, UnpackForceCancelledPutsBackOnlyThroughItsOwnFolders) {
    // --force sets DIR/A aside; stopped inside the new A, which is swapped
    // for a link: the set-aside A still comes back, nothing outside goes.
    const std::string dir = unpackDocument("races-unpack-force");
    const std::string outside = outsider(dir);
    mkdir((dir + "/out").c_str(), 0777);
    mkdir((dir + "/out/A").c_str(), 0777);
    writeFile(dir + "/out/A/mine", "mine");
    const int pid = kv::test::startKuvet({"cfb", "unpack", "--force", "doc.cfb", "out"}, dir,
                                         kv::test::pauseAt("write", "f2", {"KUVET_PAUSE_HOLD=1"}));
    Spawned ended;
    ASSERT_TRUE(kv::test::waitStopped(pid, &ended, dir)) << ended.err;
    ASSERT_EQ(rename((dir + "/out/A").c_str(), (dir + "/A.moved").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/out/A").c_str()), 0);
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    const Spawned r = kv::test::waitKuvet(pid, dir);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_EQ(kv::test::treeOf(outside).size(), 3u);
    // The link stands where A was, so the set-aside A waits beside it under
    // its own name rather than replacing the link.
    std::vector<std::string> left;
    for (const std::string &e : kv::test::treeOf(dir + "/out"))
        if (e.find("/mine mine") != std::string::npos)
            left.push_back(e);
    EXPECT_EQ(left.size(), 1u) << "what --force set aside is kept";
}

// A stream that cannot be written whole leaves what stood there before
// (--force) or nothing, and says which.
TEST(Races, UnpackOfAStreamThatCannotBeWrittenWholeKeepsWhatWasThere) {
    const std::string dir = freshDirectory("races-unpack-short");
    mkdir((dir + "/tree").c_str(), 0777);
    writeFile(dir + "/tree/big", std::string(200000, 'b'));
    writeFile(dir + "/tree/small", "small");
    pack(dir);
    const long limit = 64 * 1024; // the document fits, the stream big does not
    for (const bool force : {true, false}) {
        const std::string out = dir + (force ? "/forced" : "/fresh");
        mkdir(out.c_str(), 0777);
        if (force)
            writeFile(out + "/big", "old big");
        std::vector<std::string> args{"cfb", "unpack"};
        if (force)
            args.push_back("--force");
        args.insert(args.end(), {"doc.cfb", out.substr(dir.size() + 1)});
        const Spawned r = kv::test::waitKuvet(kv::test::startKuvet(args, dir, {}, limit), dir);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("big"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        const std::vector<std::string> expected =
            force ? std::vector<std::string>{"/big old big", "/small small"}
                  : std::vector<std::string>{"/small small"};
        EXPECT_EQ(kv::test::treeOf(out), expected) << (force ? "--force" : "without --force");
    }
}

// The name --force sets a file aside under is no name a document can hold,
// nor one that happens to stand in the folder.
TEST(Races, UnpackForceSetAsideNamesCollideWithNothing) {
    const std::string dir = freshDirectory("races-unpack-aside");
    mkdir((dir + "/tree").c_str(), 0777);
    // Every name the earlier scheme could have picked for this run's
    // first set-asides, whatever the process id.
    // "!a" comes first in the walk, so its set-aside is made before the
    // entries that bear the names it could get.
    writeFile(dir + "/tree/!a", "new a");
    for (const char *name : {".kuvet-replaced.1.0", ".kuvet-replaced.1.1"})
        writeFile(dir + "/tree/" + name, std::string("entry ") + name);
    pack(dir);
    mkdir((dir + "/out").c_str(), 0777);
    writeFile(dir + "/out/!a", "old a");
    // As PID 1 of a fresh PID namespace (a container's first process),
    // where unshare is allowed; else as whatever process id comes.
    const std::vector<std::string> args{"cfb", "unpack", "--force", dir + "/doc.cfb", dir + "/out"};
    // LeakSanitizer cannot stop the threads of a PID namespace's first
    // process: under AddressSanitizer it is left off there.
    const char *asan = getenv("ASAN_OPTIONS");
    std::vector<std::string> argv{"unshare",
                                  "--pid",
                                  "--fork",
                                  "env",
                                  std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                      ":detect_leaks=0",
                                  KUVET_BIN_DIR "/kuvet"};
    argv.insert(argv.end(), args.begin(), args.end());
    const bool isolated = runProgram({"unshare", "--pid", "--fork", "true"}).exitCode == 0;
    const KuvetRun r = isolated ? runProgram(argv) : runKuvet(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        kv::test::treeOf(dir + "/out"),
        (std::vector<std::string>{"/!a new a", "/.kuvet-replaced.1.0 entry .kuvet-replaced.1.0",
                                  "/.kuvet-replaced.1.1 entry .kuvet-replaced.1.1"}));
}

// Pack stopped at the moment that matters, the file changed then; each
// case is refused by name with nothing left beside the output.
TEST(Races, PackRefusesAFileSwappedOrChangedWhileItIsRead) {
    struct Case {
        const char *what;
        const char *call;
        std::vector<std::string> settings;
        void (*change)(const std::string &tree, const std::string &outside);
        const char *said;
    };
    const Case cases[] = {
        {"swapped for a link before its copy",
         "open",
         {},
         [](const std::string &tree, const std::string &outside) {
             unlink((tree + "/victim").c_str());
             symlink((outside + "/secret").c_str(), (tree + "/victim").c_str());
         },
         "tree/victim was replaced while it was packed"},
        {"shrunk before its copy",
         "open",
         {},
         [](const std::string &tree, const std::string &) {
             truncate((tree + "/victim").c_str(), 1 << 20);
         },
         "tree/victim changed while it was read"},
        {"shrunk while it is read",
         "read",
         {"KUVET_PAUSE_AFTER=1"},
         [](const std::string &tree, const std::string &) {
             truncate((tree + "/victim").c_str(), 100);
         },
         "tree/victim changed while it was read"},
        {"written to while it is read",
         "read",
         {"KUVET_PAUSE_AFTER=1"},
         [](const std::string &tree, const std::string &) {
             writeFile(tree + "/victim", std::string(3 << 20, 'w'));
         },
         "tree/victim changed while it was read"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string dir = freshDirectory("races-pack-" + std::to_string(n++));
        mkdir((dir + "/tree").c_str(), 0777);
        mkdir((dir + "/outside").c_str(), 0777);
        writeFile(dir + "/outside/secret", "secret");
        writeFile(dir + "/tree/a", "a");
        writeFile(dir + "/tree/victim", std::string(3 << 20, 'v'));
        writeFile(dir + "/old.cfb", "old");
        const int pid = kv::test::startKuvet({"cfb", "pack", "--force", "tree", "old.cfb"}, dir,
                                             kv::test::pauseAt(c.call, "victim", c.settings));
        Spawned ended;
        ASSERT_TRUE(kv::test::waitStopped(pid, &ended, dir)) << c.what << ": " << ended.err;
        c.change(dir + "/tree", dir + "/outside");
        kill(pid, SIGCONT);
        const Spawned r = kv::test::waitKuvet(pid, dir);
        EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(readFile(dir + "/old.cfb"), "old") << c.what;
        EXPECT_EQ(listDirectory(dir), (std::vector<std::string>{"old.cfb", "outside", "tree"}))
            << c.what;
    }
}

} // namespace
