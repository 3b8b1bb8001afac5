// kuvet convert run in a folder where someone planted a vordel.flt: the
// planted library must not be loaded, even with "." on the search paths.
#include "xwd/xwd_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Runs `program args` in `dir` with PATH and LD_LIBRARY_PATH naming the
// current directory; its exit code.
int RunIn(const fs::path &dir, const std::vector<std::string> &argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        setenv("PATH", ".:", 1);
        setenv("LD_LIBRARY_PATH", ".:", 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        std::freopen("/dev/null", "w", stderr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PlantedDriver, IsNotLoadedFromTheCurrentDirectory) {
    const fs::path root = fs::path(KUVET_TEST_WORK_DIR) / ("planted-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib");
    fs::create_directories(root / "work");
    // An installed kuvet whose own driver is missing, and a planted one in
    // the folder it converts in.
    fs::copy_file(KUVET_BIN_DIR "/kuvet", root / "bin" / "kuvet");
    fs::copy_file(KUVET_LIB_DIR "/libkuvet.so", root / "lib" / "libkuvet.so");
    fs::copy_file(KUVET_PLANTED_DRIVER, root / "work" / "vordel.flt");
    const std::vector<uint8_t> xwd = XwdFile(PseudoColorHeader(2, 1), {0, 0});
    std::ofstream(root / "work" / "in.xwd", std::ios::binary)
        .write(reinterpret_cast<const char *>(xwd.data()),
               static_cast<std::streamsize>(xwd.size()));

    const int code =
        RunIn(root / "work", {(root / "bin" / "kuvet").string(), "convert", "in.xwd", "out.png"});
    EXPECT_EQ(code, 1) << "the conversion cannot succeed without a driver";
    EXPECT_FALSE(fs::exists(root / "work" / "planted-driver-ran"));
    EXPECT_FALSE(fs::exists(root / "work" / "out.png"));
    fs::remove_all(root);
}

} // namespace
} // namespace kv::test
