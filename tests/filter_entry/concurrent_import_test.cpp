// Imports started together in many threads, as `kuvet convert -j` starts its
// workers: each finds, loads and records the output driver while the others
// do the same, and every one must convert its file as a lone import does.
#include "loaded_filter.h"

#include <kuvet/loader.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreads = 32;
constexpr int kRounds = 4;
constexpr const char *kInput = KUVET_SOURCE_DIR "/samples/screen.xwd";

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string workPath(int thread, const char *extension) {
    return std::string(KUVET_TEST_WORK_DIR) + "/concurrent-" + std::to_string(getpid()) + "-" +
           std::to_string(thread) + extension;
}

// Holds every thread until all have arrived, then lets them go at once.
class StartLine {
  public:
    explicit StartLine(int count) : waiting_(count) {}
    void arriveAndWait() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0)
            std::this_thread::yield();
    }

  private:
    std::atomic<int> waiting_;
};

class ConcurrentImports : public LoadedFilter {
  protected:
    // One import of kInput into `out` with a setup block of its own.
    int32_t importOnce(uintptr_t setup, const char *format, const std::string &out) {
        StatusLog log{};
        HOSTSTATUS status{};
        INTERPRETSTRUCT interpret{};
        test_host_interpret(&interpret, &status, &log, setup);
        return host.ImportFile(0, format, out.c_str(), kInput, &interpret);
    }

    // Every thread imports kInput `kRounds` times, all starting together;
    // returns each thread's statuses and leaves its last output in place.
    std::vector<int32_t> importTogether(const char *format, const char *extension) {
        std::vector<uintptr_t> setups(kThreads);
        for (uintptr_t &setup : setups) {
            setup = host.CreateSetup(0, 0, 0, 0);
            EXPECT_NE(setup, 0u);
        }
        std::vector<int32_t> statuses(kThreads * kRounds, -1);
        StartLine start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arriveAndWait();
                for (int round = 0; round < kRounds; ++round)
                    statuses[t * kRounds + round] =
                        importOnce(setups[t], format, workPath(t, extension));
            });
        for (std::thread &thread : threads)
            thread.join();
        for (uintptr_t setup : setups)
            EXPECT_EQ(host.DestroySetup(setup), 0);
        return statuses;
    }
};

TEST_F(ConcurrentImports, EveryImportStartedTogetherConvertsAsALoneOneDoes) {
    const uintptr_t setup = host.CreateSetup(0, 0, 0, 0);
    ASSERT_NE(setup, 0u);
    for (const char *format : {"ppm", "png"}) {
        SCOPED_TRACE(format);
        const std::string extension = std::string(".") + format;
        const std::string lone = workPath(-1, extension.c_str());
        ASSERT_EQ(importOnce(setup, format, lone), 0);
        const std::string expected = readFile(lone);
        ASSERT_FALSE(expected.empty());

        const std::vector<int32_t> statuses = importTogether(format, extension.c_str());
        for (size_t i = 0; i < statuses.size(); ++i)
            EXPECT_EQ(statuses[i], 0) << "import " << i;
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(readFile(workPath(t, extension.c_str())), expected) << "thread " << t;
            std::remove(workPath(t, extension.c_str()).c_str());
        }
        std::remove(lone.c_str());
    }
    EXPECT_EQ(host.DestroySetup(setup), 0);
}

// Loads of one driver at once, while imports load it too: each load gets a
// usable record, and the path recorded in the driver is the one every loader
// wrote, whole.
TEST_F(ConcurrentImports, LoadsOfTheDriverAtOnceRecordItsPathWhole) {
    char *resolved = realpath(KUVET_LIB_DIR "/vordel.flt", nullptr);
    ASSERT_NE(resolved, nullptr);
    const std::string driver = resolved;
    std::free(resolved);
    auto load = symbol<LIBRECORD *(const char *)>("UnxLoadSharedLib");
    auto find = symbol<void *(const LIBRECORD *, const char *)>("UnxGetProcAddr");
    auto unload = symbol<void(LIBRECORD *)>("UnxFreeSharedLib");
    ASSERT_TRUE(load != nullptr && find != nullptr && unload != nullptr);

    LIBRECORD *held = load(driver.c_str()); // keeps the buffer alive to read it
    ASSERT_NE(held, nullptr);
    const uintptr_t setup = host.CreateSetup(0, 0, 0, 0);
    ASSERT_NE(setup, 0u);
    std::atomic<int> failures{0};
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            for (int round = 0; round < 50; ++round) {
                LIBRECORD *record = load(driver.c_str());
                if (record == nullptr || find(record, "C_OpenCGI") == nullptr)
                    ++failures;
                unload(record);
            }
            if (t == 0 && importOnce(setup, "ppm", workPath(t, ".ppm")) != 0)
                ++failures;
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_STREQ(static_cast<const char *>(find(held, "szDLLName")), driver.c_str());
    unload(held);
    std::remove(workPath(0, ".ppm").c_str());
    EXPECT_EQ(host.DestroySetup(setup), 0);
}

} // namespace
