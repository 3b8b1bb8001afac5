// Output that cannot be written fails the command: a full standard output,
// a host library found only where kuvet itself is.
#include "fault_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(StandardOutput, ThatCannotBeWrittenFailsEveryCommand) {
    const std::string dir = freshDirectory("stdout-full");
    writeFile(dir + "/in.xwd", kv::test::pseudoColorXwd(33, 17));
    mkdir((dir + "/tree").c_str(), 0777);
    writeFile(dir + "/tree/S", "stream bytes");
    ASSERT_EQ(kv::test::spawnKuvet({"cfb", "pack", "tree", "doc.cfb"}, dir, {}).exitCode, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"--help"},
        {"--version"},
        {"info", "in.xwd"},
        {"info", "--json", "in.xwd"},
        {"convert", "--help"},
        {"convert", "--format", "ppm", "in.xwd", "-"},
        {"convert", "--format", "png", "in.xwd", "-"},
        {"cfb", "ls", "doc.cfb"},
        {"cfb", "ls", "--json", "doc.cfb"},
        {"cfb", "cat", "doc.cfb", "S"},
        {"cfb", "pack", "tree", "-"},
    };
    for (const auto &args : commands) {
        std::string shown;
        for (const std::string &a : args)
            shown += a + " ";
        const kv::test::Spawned r =
            kv::test::waitKuvet(kv::test::startKuvet(args, dir, {}, 0, "/dev/full"), dir);
        EXPECT_EQ(r.exitCode, 1) << shown << r.err;
        // One wording for every command, '-' included.
        EXPECT_EQ(r.err, "kuvet: cannot write standard output: No space left on device\n") << shown;
    }
}

TEST(StandardStreams, ClosedOnesNeverTakeAnOutputsPlace) {
    // A closed standard error once became the descriptor of a batch
    // worker's temporary file, and the other files' failures were written
    // into that picture: one worker converts a large picture while the
    // other fails file after file.
    const std::string dir = freshDirectory("std-closed");
    writeFile(dir + "/g0.xwd", kv::test::pseudoColorXwd(3000, 2000));
    std::string list = " g0.xwd";
    for (int i = 0; i < 20; ++i) {
        writeFile(dir + "/b" + std::to_string(i) + ".xwd", "no XWD file");
        list += " b" + std::to_string(i) + ".xwd";
    }
    ASSERT_EQ(kv::test::spawnKuvet({"convert", "g0.xwd", "ref.png"}, dir, {}).exitCode, 0);
    const std::string kuvet = "cd '" + dir + "' && '" KUVET_BIN_DIR "/kuvet' ";
    EXPECT_EQ(WEXITSTATUS(std::system((kuvet + "convert -j 2 -o out" + list + " 2>&-").c_str())),
              1);
    EXPECT_TRUE(readFile(dir + "/out/g0.png") == readFile(dir + "/ref.png"));
    // Nothing printed, nothing lost: a closed standard output is no failure.
    EXPECT_EQ(WEXITSTATUS(std::system((kuvet + "convert g0.xwd one.png >&- 2>&-").c_str())), 0);
    EXPECT_TRUE(readFile(dir + "/one.png") == readFile(dir + "/ref.png"));
    EXPECT_EQ(WEXITSTATUS(std::system((kuvet + "info g0.xwd >&- 2>&-").c_str())), 1);
}

// A kuvet with no library beside it or in ../lib, run where a libkuvet.so
// is planted and LD_LIBRARY_PATH names the current directory (an empty
// entry does too): the planted one is never loaded.
TEST(HostLibrary, IsFoundByAbsolutePathsOnly) {
    const std::string dir = freshDirectory("host-library");
    mkdir((dir + "/bin").c_str(), 0777);
    mkdir((dir + "/cwd").c_str(), 0777);
    const std::string copy = "cp '" KUVET_BIN_DIR "/kuvet' '" + dir + "/bin/kuvet' && cp '" +
                             KUVET_PLANTED_FILTER + "' '" + dir + "/cwd/libkuvet.so'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    const std::string program = dir + "/bin/kuvet";
    for (const char *path : {"LD_LIBRARY_PATH=", "LD_LIBRARY_PATH=.", "LD_LIBRARY_PATH=:/x"}) {
        const std::string command = "cd '" + dir + "/cwd' && " + path + " '" + program +
                                    "' --version --verbose >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        struct stat st;
        EXPECT_NE(lstat((dir + "/cwd/planted-filter-was-loaded").c_str(), &st), 0) << path;
        if (lstat(KUVET_INSTALLED_FILTER, &st) != 0) {
            EXPECT_NE(status, 0) << path << ": no library to be found";
        }
    }
}

TEST(Pack, RefusesFoldersNestedDeeperThanADocumentIsRead) {
    const std::string dir = freshDirectory("pack-depth");
    for (const int depth : {1000, 1001}) {
        std::string path = dir + "/tree" + std::to_string(depth);
        for (int i = 0; i < depth; ++i)
            path += "/d";
        ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
        writeFile(path + "/leaf", "leaf");
        const std::string tree = "tree" + std::to_string(depth);
        const std::string out = "out" + std::to_string(depth) + ".cfb";
        const kv::test::Spawned packed = kv::test::spawnKuvet({"cfb", "pack", tree, out}, dir, {});
        struct stat st;
        if (depth == 1000) {
            EXPECT_EQ(packed.exitCode, 0) << packed.err;
            const kv::test::Spawned ls = kv::test::spawnKuvet({"cfb", "ls", out}, dir, {});
            EXPECT_EQ(ls.exitCode, 0) << ls.err.substr(0, 300);
        } else {
            EXPECT_EQ(packed.exitCode, 1);
            EXPECT_NE(packed.err.find("deeper than a document is read"), std::string::npos);
            EXPECT_NE(lstat((dir + "/" + out).c_str(), &st), 0) << "nothing is written";
        }
    }
}

// OUT as a symbolic link, for convert and pack alike: the link is followed
// as a shell's redirection follows it, whether its target exists or not.
TEST(OutputLinks, AreFollowedToTheirTargetExistingOrNot) {
    const std::string dir = freshDirectory("output-links");
    writeFile(dir + "/in.xwd", kv::test::pseudoColorXwd(33, 17));
    mkdir((dir + "/tree").c_str(), 0777);
    writeFile(dir + "/tree/S", "stream");
    mkdir((dir + "/elsewhere").c_str(), 0777);
    const std::vector<std::vector<std::string>> commands = {{"convert", "in.xwd", "link"},
                                                            {"cfb", "pack", "tree", "link"}};
    for (const auto &command : commands) {
        for (const bool dangling : {false, true}) {
            const std::string target = dir + "/elsewhere/target";
            unlink(target.c_str());
            unlink((dir + "/link").c_str());
            if (!dangling)
                writeFile(target, "old");
            ASSERT_EQ(symlink("elsewhere/target", (dir + "/link").c_str()), 0);
            std::vector<std::string> args = command;
            if (args[0] == "convert")
                args.insert(args.begin() + 1, {"--format", "ppm"});
            const kv::test::Spawned r = kv::test::spawnKuvet(args, dir, {});
            EXPECT_EQ(r.exitCode, 0) << command[0] << ": " << r.err;
            struct stat st;
            ASSERT_EQ(lstat((dir + "/link").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << command[0] << (dangling ? " dangling" : "");
            const std::string written = readFile(target);
            EXPECT_NE(written, "old");
            EXPECT_FALSE(written.empty()) << command[0] << (dangling ? " dangling" : "");
            EXPECT_EQ(kv::test::treeOf(dir + "/elsewhere").size(), 1u) << "no temporary left";
        }
    }
}

// fs.protected_symlinks: in a sticky, world-writable folder, a link owned
// by someone who is neither this user nor the folder's owner is refused,
// as the kernel refuses it to a shell's redirection.
TEST(OutputLinks, InASharedStickyFolderAreRefusedAsTheKernelRefusesThem) {
    const std::string dir = freshDirectory("output-links-sticky");
    const std::string shared = dir + "/shared";
    mkdir(shared.c_str(), 0777);
    chmod(shared.c_str(), 01777);
    writeFile(dir + "/target", "old");
    const std::string link = shared + "/link";
    ASSERT_EQ(symlink((dir + "/target").c_str(), link.c_str()), 0);
    if (lchown(link.c_str(), 54321, 54321) != 0)
        GTEST_SKIP() << "this test may not give a link to another user";
    writeFile(dir + "/in.xwd", kv::test::pseudoColorXwd(33, 17));
    mkdir((dir + "/tree").c_str(), 0777);
    writeFile(dir + "/tree/S", "stream");
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"convert", "--format", "ppm", "in.xwd", "shared/link"},
             {"cfb", "pack", "tree", "shared/link"}}) {
        const kv::test::Spawned r = kv::test::spawnKuvet(args, dir, {});
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(dir + "/target"), "old");
        EXPECT_EQ(kv::test::treeOf(shared).size(), 1u) << "no temporary left";
    }
}

TEST(Input, TooLargeGetsOneSentenceOnEveryRoute) {
    const std::string dir = freshDirectory("input-too-large");
    // A long folder name sends the path through the host's own reading.
    const std::string longFolder = dir + "/" + std::string(150, 'l');
    mkdir(longFolder.c_str(), 0777);
    const std::string big = longFolder + "/big.xwd";
    writeFile(big, kv::test::pseudoColorXwd(33, 17));
    ASSERT_EQ(truncate(big.c_str(), (int64_t{1} << 31) + 1), 0);
    ASSERT_EQ(symlink(big.c_str(), (dir + "/short.xwd").c_str()), 0);
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"short.xwd", "short.xwd is too large (more than 2 GiB)"},
        {big, big + " is too large (more than 2 GiB)"},
        {"-", "standard input is too large (more than 2 GiB)"}};
    for (const std::string verb : {"convert", "info"})
        for (const auto &[input, sentence] : routes) {
            const std::string command = "cd '" + dir + "' && '" KUVET_BIN_DIR "/kuvet' " + verb +
                                        " '" + input + "'" + (verb == "convert" ? " out.ppm" : "") +
                                        " <'" + big + "' 2>err";
            EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1) << verb << " " << input;
            EXPECT_EQ(readFile(dir + "/err"), "kuvet: " + sentence + "\n") << verb;
        }
}

} // namespace

namespace {

// Runs kuvet as a user who may write `file` but not the folder it is in:
// as root, as nobody with the file given to nobody; as anyone else, with
// the folder made read-only.  Paths are absolute.
KuvetRun asWriterOfTheFileOnly(const std::vector<std::string> &args) {
    std::vector<std::string> argv;
    if (geteuid() == 0)
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(KUVET_BIN_DIR "/kuvet");
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

void lockFolderOf(const std::string &folder, const std::string &file) {
    if (geteuid() == 0) {
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        chmod(folder.c_str(), 0755);
    } else {
        chmod(folder.c_str(), 0555);
    }
}

} // namespace

// An OUT the user may write in a folder they may not: refused with the
// reason and the way out, or with --force converted in TMPDIR and written
// in place, with nothing left in the folder.
TEST(OutputInPlace, AWritableFileInALockedFolderIsRewrittenOnlyWithForce) {
    const std::string dir = freshDirectory("output-in-place");
    chmod(dir.c_str(), 0755);
    writeFile(dir + "/in.xwd", kv::test::pseudoColorXwd(33, 17));
    chmod((dir + "/in.xwd").c_str(), 0644);
    mkdir((dir + "/tree").c_str(), 0755);
    writeFile(dir + "/tree/S", "stream");
    chmod((dir + "/tree/S").c_str(), 0644);
    const std::string ppm = runKuvet({"convert", "--format", "ppm", dir + "/in.xwd", "-"}).out;
    const std::string document = runKuvet({"cfb", "pack", dir + "/tree", "-"}).out;
    struct Case {
        const char *what;
        std::vector<std::string> args; // OUT last, --force added
        std::string expected;
    };
    const std::string rod = dir + "/rod";
    const Case cases[] = {
        {"convert", {"convert", "--format", "ppm", dir + "/in.xwd", rod + "/out"}, ppm},
        {"cfb pack", {"cfb", "pack", dir + "/tree", rod + "/out"}, document},
    };
    for (const Case &c : cases) {
        mkdir(rod.c_str(), 0755);
        chmod(rod.c_str(), 0755);
        writeFile(rod + "/out", "old");
        lockFolderOf(rod, rod + "/out");
        const KuvetRun refused = asWriterOfTheFileOnly(c.args);
        EXPECT_EQ(refused.exitCode, 1) << c.what << ": " << refused.err;
        EXPECT_NE(refused.err.find("cannot hold the temporary file"), std::string::npos)
            << c.what << ": " << refused.err;
        EXPECT_NE(refused.err.find("--force rewrites"), std::string::npos) << refused.err;
        EXPECT_EQ(readFile(rod + "/out"), "old") << c.what;

        std::vector<std::string> forced = c.args;
        forced.insert(forced.begin() + (c.args[0] == "cfb" ? 2 : 1), "--force");
        const KuvetRun r = asWriterOfTheFileOnly(forced);
        EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
        EXPECT_TRUE(readFile(rod + "/out") == c.expected) << c.what;
        EXPECT_EQ(listDirectory(rod), std::vector<std::string>{"out"}) << c.what;
        chmod(rod.c_str(), 0755);
        unlink((rod + "/out").c_str());
    }
}

// Every temporary file kuvet makes in TMPDIR (the driver's held rows of a
// large picture, pack's copy for standard output, the copy of a document
// read from a pipe): when TMPDIR fails, the sentence names it and says why.
TEST(TemporaryFolder, AFailingTmpdirIsNamedWithTheSystemsReason) {
    const std::string dir = freshDirectory("tmpdir-failing");
    // Held rows pass 4 MiB: a file of the driver's takes the rest.
    writeFile(dir + "/big.xwd", kv::test::pseudoColorXwd(3000, 2000));
    mkdir((dir + "/tree").c_str(), 0777);
    writeFile(dir + "/tree/S", "stream");
    writeFile(dir + "/plain", "a file");
    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"convert", {"convert", "big.xwd", "big.png"}},
        {"cfb pack to -", {"cfb", "pack", "tree", "-"}},
        {"cfb ls -", {"cfb", "ls", "-"}},
    };
    struct Folder {
        std::string tmpdir, reason;
    };
    const Folder folders[] = {{dir + "/missing", "No such file or directory"},
                              {dir + "/plain", "Not a directory"}};
    for (const Case &c : cases) {
        for (const Folder &f : folders) {
            const kv::test::Spawned r = kv::test::spawnKuvet(c.args, dir, {"TMPDIR=" + f.tmpdir});
            EXPECT_EQ(r.exitCode, 1) << c.what;
            EXPECT_NE(r.err.find("a temporary file in " + f.tmpdir + " (TMPDIR): " + f.reason),
                      std::string::npos)
                << c.what << ": " << r.err;
        }
    }
    EXPECT_EQ(listDirectory(dir), (std::vector<std::string>{"big.xwd", "plain", "tree"}));
}

// One set of output rules for every host: a host that names OUT by path
// (the example host, through the driver's own output) and kuvet convert
// both follow a link and keep it, and sync before a rename replaces a file.
TEST(OutputRules, AreTheSameForTheDriversPathOutputAndTheHost) {
    const std::string dir = freshDirectory("output-rules");
    writeFile(dir + "/in.xwd", kv::test::pseudoColorXwd(33, 17));
    mkdir((dir + "/tree").c_str(), 0777);
    writeFile(dir + "/tree/S", "stream");
    const std::string ppm = runKuvet({"convert", "--format", "ppm", dir + "/in.xwd", "-"}).out;
    const std::string document = runKuvet({"cfb", "pack", dir + "/tree", "-"}).out;
    const std::vector<std::pair<std::vector<std::string>, std::string>> hosts = {
        {{KUVET_BIN_DIR "/xwd_host", dir + "/in.xwd", dir + "/link.ppm"}, ppm},
        {{KUVET_BIN_DIR "/kuvet", "convert", dir + "/in.xwd", dir + "/link.ppm"}, ppm},
        {{KUVET_BIN_DIR "/kuvet", "cfb", "pack", dir + "/tree", dir + "/link.ppm"}, document},
    };
    for (const auto &[argv, expected] : hosts) {
        writeFile(dir + "/real.ppm", "old");
        unlink((dir + "/link.ppm").c_str());
        ASSERT_EQ(symlink("real.ppm", (dir + "/link.ppm").c_str()), 0);
        // Stopped at its sync: the old file is still whole there.
        for (const std::string &e : kv::test::pauseAt("fsync", "", {})) {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        unsetenv("KUVET_PAUSE_NAME");
        const int pid = startProgram(argv, -1, -1, -1);
        unsetenv("LD_PRELOAD");
        unsetenv("KUVET_PAUSE_CALL");
        kv::test::Spawned ended;
        const bool stopped = kv::test::waitStopped(pid, &ended, dir + "/none");
        EXPECT_TRUE(stopped) << argv[0] << " replaced real.ppm without a sync";
        if (stopped) {
            EXPECT_EQ(readFile(dir + "/real.ppm"), "old");
            kill(pid, SIGCONT);
            EXPECT_EQ(waitForProgram(pid), 0) << argv[0];
        }
        struct stat st;
        ASSERT_EQ(lstat((dir + "/link.ppm").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << argv[0] << " replaced the link with a file";
        EXPECT_TRUE(readFile(dir + "/real.ppm") == expected) << argv[0];
        EXPECT_EQ(listDirectory(dir),
                  (std::vector<std::string>{"in.xwd", "link.ppm", "real.ppm", "tree"}))
            << argv[0];
    }
}
