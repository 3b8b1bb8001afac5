// Output that cannot be written fails the command: a full standard output,
// a host library found only where kuvet itself is.
#include "fault_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

TEST(StandardOutput, ThatCannotBeWrittenFailsEveryCommand) {
    const std::string dir = kv::test::freshFolder("stdout-full");
    kv::test::writeWhole(dir + "/in.xwd", kv::test::pseudoColorXwd(33, 17));
    mkdir((dir + "/tree").c_str(), 0777);
    kv::test::writeWhole(dir + "/tree/S", "stream bytes");
    ASSERT_EQ(kv::test::spawnKuvet({"cfb", "pack", "tree", "doc.cfb"}, dir, {}).exitCode, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"--help"},
        {"--version"},
        {"info", "in.xwd"},
        {"info", "--json", "in.xwd"},
        {"convert", "--help"},
        {"convert", "--format", "ppm", "in.xwd", "-"},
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
        const bool says = r.err.find("standard output") != std::string::npos ||
                          r.err.find("No space left") != std::string::npos ||
                          r.err.find("disk full") != std::string::npos;
        EXPECT_TRUE(says) << shown << r.err;
    }
}

// A kuvet with no library beside it or in ../lib, run where a libkuvet.so
// is planted and LD_LIBRARY_PATH names the current directory (an empty
// entry does too): the planted one is never loaded.
TEST(HostLibrary, IsFoundByAbsolutePathsOnly) {
    const std::string dir = kv::test::freshFolder("host-library");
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

} // namespace
