// The pool of compressing threads that the pictures of one process share,
// through the loaded driver: pictures converted at once are the bytes each
// makes alone, a stop of one leaves the others whole, no thread outlives
// the pictures (so the driver can be unloaded), and a forked child converts
// with the pool it inherited half of.
#include "polling_host.h"
#include "thread_count.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace drivertest;

namespace {

uint32_t nextRandom(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// True colour noise over a tile: streamed from its first rows (more than
// 256 colours), several chunks, the match search winning some.
Picture streamedPicture(int columns, int rows, uint32_t seed) {
    Picture picture = makeDirect(columns, rows, 1);
    uint32_t state = seed;
    std::vector<uint32_t> tile(48 * 48);
    for (uint32_t &colour : tile)
        colour = nextRandom(state) & 0xFFFFFF;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            picture.setValue(x, y,
                             y % 97 < 40 ? nextRandom(state) & 0xFFFFFF
                                         : tile[size_t(y % 48) * 48 + size_t(x % 48)]);
    return picture;
}

// An indexed tile repeated: held to its last row, then compressed whole.
Picture heldPicture(int columns, int rows, uint32_t seed) {
    Picture picture = makeIndexed(columns, rows, -8);
    uint32_t state = seed;
    std::vector<uint8_t> tile(64 * 64);
    for (uint8_t &index : tile)
        index = uint8_t(nextRandom(state));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            picture.setValue(x, y, tile[size_t(y % 64) * 64 + size_t(x % 64)]);
    return picture;
}

std::vector<Picture> pictures() {
    return {streamedPicture(900, 700, 1), heldPicture(1600, 900, 2), streamedPicture(1300, 500, 3),
            heldPicture(700, 1400, 4)};
}

std::string alone(const std::string &dir, const Picture &picture, const std::string &format) {
    const std::string path = dir + "/alone.png";
    const RenderResult result = render(path, format, picture);
    EXPECT_EQ(result.close, 0);
    return readFile(path);
}

TEST(CompressionPool, PicturesConvertedAtOnceAreTheBytesEachMakesAloneOnOneThread) {
    const std::string dir = freshDirectory("pool-bytes");
    const std::vector<Picture> all = pictures();
    for (const char *settings : {"", ",effort=2", ",effort=8"}) {
        SCOPED_TRACE(settings);
        std::vector<std::string> expected;
        for (const Picture &picture : all)
            expected.push_back(alone(dir, picture, std::string("png:threads=1") + settings));
        std::vector<std::string> made(all.size());
        std::vector<std::thread> imports;
        for (size_t i = 0; i < all.size(); ++i)
            imports.emplace_back([&, i] {
                // The default's threads (one per core), and a count of its own.
                const std::string format =
                    std::string("png") + (i % 2 == 0 ? ":threads=5" : ":effort=5") + settings;
                const std::string path = dir + "/at-once-" + std::to_string(i) + ".png";
                const RenderResult result = render(path, format, all[i]);
                EXPECT_EQ(result.close, 0);
                EXPECT_TRUE(result.errors.empty());
                made[i] = readFile(path);
            });
        for (std::thread &t : imports)
            t.join();
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_TRUE(made[i] == expected[i]) << "picture " << i;
            expectPixels(readPng(dir + "/at-once-" + std::to_string(i) + ".png"), all[i]);
        }
    }
}

// One picture stopped by its host while others compress beside it: only
// its own chunks are dropped and its own helpers killed.
TEST(CompressionPool, AStopOfOnePictureLeavesThePicturesBesideItWhole) {
    const std::string dir = freshDirectory("pool-stop");
    const std::vector<Picture> all = pictures();
    for (const char *effort : {"5", "9"}) {
        SCOPED_TRACE(effort);
        const std::string format = std::string("png:threads=6,effort=") + effort;
        std::vector<std::string> expected;
        for (const Picture &picture : all)
            expected.push_back(alone(dir, picture, format));
        std::vector<std::string> made(all.size());
        Outcome stopped;
        PollingHost host;
        host.stopAt = 2;
        std::vector<std::thread> imports;
        imports.emplace_back([&] { stopped = encode(dir + "/stopped.png", format, all[1], host); });
        for (size_t i = 0; i < all.size(); ++i)
            imports.emplace_back([&, i] {
                const std::string path = dir + "/beside-" + std::to_string(i) + ".png";
                EXPECT_EQ(render(path, format, all[i]).close, 0);
                made[i] = readFile(path);
            });
        for (std::thread &t : imports)
            t.join();
        ASSERT_EQ(stopped.errors.size(), 1u);
        EXPECT_EQ(stopped.errors[0].code, DRV_ERR_CANCELLED);
        EXPECT_FALSE(exists(dir + "/stopped.png"));
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_TRUE(made[i] == expected[i]) << "picture " << i;
    }
}

// While no picture compresses the driver runs no thread of its own, so a
// host may unload it: in a child (one thread), a copy of the driver is
// loaded, converts on many threads, and is unloaded and gone, and the
// child goes on, and forks.
TEST(CompressionPool, NoThreadOutlivesThePicturesSoTheDriverCanBeUnloaded) {
    const std::string dir = freshDirectory("pool-unload");
    const int before = threadsOfThisProcess();
    alone(dir, pictures()[0], "png:threads=8");
    alone(dir, pictures()[1], "png:threads=8");
    EXPECT_EQ(threadsOfThisProcess(), before);

    const std::string copy = dir + "/lib";
    ASSERT_EQ(
        std::system(("mkdir -p '" + copy + "' && cp '" KUVET_LIB_DIR "/vordel.flt' '" + copy + "/'")
                        .c_str()),
        0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        DriverLibrary &library = DriverLibrary::in(copy);
        const RenderResult result =
            render(dir + "/child.png", "png:threads=8", pictures()[2], {}, 0, library);
        if (result.close != 0 || threadsOfThisProcess() != 1)
            _exit(2);
        void *handle = library.handle();
        dlclose(handle);
        if (dlopen((copy + "/vordel.flt").c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr)
            _exit(3);                    // still loaded: the test proves nothing
        usleep(100 * 1000);              // a thread left in its code would crash here
        const pid_t grandchild = fork(); // and so would fork handlers left behind
        if (grandchild == 0)
            _exit(0);
        int forked = 0;
        _exit(grandchild > 0 && waitpid(grandchild, &forked, 0) == grandchild && forked == 0 ? 0
                                                                                             : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(readFile(dir + "/child.png") == alone(dir, pictures()[2], "png:threads=1"));
}

// A host status procedure that forks at its first poll: the child converts
// a picture of its own through the driver (the pool it inherited has no
// threads there) and ends; `fromAnotherThread` forks from a thread that
// converts nothing instead, while the poll waits for it.
struct ForkingHost : PollingHost {
    std::string childPath;
    Picture childPicture;
    pid_t child = -1;
    bool fromAnotherThread = false;
    bool forked = false;

    ForkingHost() { record.pfnStatus = &ForkingHost::status; }
    void forkNow() {
        child = fork();
        if (child == 0) {
            alarm(60); // a deadlock ends the child, and the test
            const RenderResult result = render(childPath, "png:threads=4", childPicture);
            _exit(result.close == 0 && result.errors.empty() ? 0 : 2);
        }
    }
    static intptr_t status(intptr_t host, intptr_t kind, intptr_t code, intptr_t p1, intptr_t p2,
                           intptr_t p3, intptr_t p4) {
        auto *self = reinterpret_cast<ForkingHost *>(host);
        if (kind == 0 && code == 0 && !self->forked) {
            self->forked = true;
            if (self->fromAnotherThread)
                std::thread([self] { self->forkNow(); }).join();
            else
                self->forkNow();
        }
        return PollingHost::status(host, kind, code, p1, p2, p3, p4);
    }
};

TEST(CompressionPool, AChildForkedWhilePicturesCompressConvertsAndTheParentGoesOn) {
    const std::string dir = freshDirectory("pool-fork");
    const Picture parentPicture = heldPicture(2000, 1500, 5);
    const Picture childPicture = streamedPicture(900, 700, 6);
    const std::string parentBytes = alone(dir, parentPicture, "png:threads=1");
    const std::string childBytes = alone(dir, childPicture, "png:threads=1");
    for (const bool fromAnotherThread : {false, true}) {
        SCOPED_TRACE(fromAnotherThread ? "forked by another thread" : "forked by the poll");
        ForkingHost host;
        host.fromAnotherThread = fromAnotherThread;
        host.childPath = dir + "/child.png";
        host.childPicture = childPicture;
        const Outcome outcome = encode(dir + "/parent.png", "png:threads=6", parentPicture, host);
        EXPECT_TRUE(outcome.errors.empty());
        EXPECT_EQ(outcome.close, 0);
        EXPECT_TRUE(readFile(dir + "/parent.png") == parentBytes);
        ASSERT_GT(host.child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(host.child, &status, 0), host.child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(readFile(dir + "/child.png") == childBytes);
    }
}

} // namespace
