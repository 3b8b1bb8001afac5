// OpenGDSF(0) in the real libkuvet.so: the output driver is taken from the
// filter's own directory, then from absolute directories of the search path
// only, so a file planted where the user works is never loaded as code.
#include "device/device_fixture.h"

namespace {

using namespace kv::test;

using OpenProc = DRIVERRECORD *(*)(LIBRECORD *);
using CloseProc = int32_t (*)(DRIVERRECORD *);

// One copy of libkuvet.so, loaded by path.
class Filter {
  public:
    explicit Filter(const std::string &path) {
        handle_ = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle_ == nullptr) {
            ADD_FAILURE() << dlerror();
            return;
        }
        open_ = reinterpret_cast<OpenProc>(dlsym(handle_, "OpenGDSF"));
        close_ = reinterpret_cast<CloseProc>(dlsym(handle_, "CloseGDSF"));
    }
    ~Filter() {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;

    // OpenGDSF(0); true when a driver was loaded (and is closed again).
    bool loadsDriver(std::string *err = nullptr) const {
        if (open_ == nullptr)
            return false;
        testing::internal::CaptureStderr();
        DRIVERRECORD *record = open_(nullptr);
        const std::string text = testing::internal::GetCapturedStderr();
        if (err != nullptr)
            *err = text;
        if (record != nullptr)
            close_(record);
        return record != nullptr;
    }

  private:
    void *handle_ = nullptr;
    OpenProc open_ = nullptr;
    CloseProc close_ = nullptr;
};

const std::string kNotFound = "error: unable to find filter: vordel.flt\n";

// A folder holding only a copy of the filter, and a working directory with
// a driver planted in it, reachable through "." and relative entries.
class DriverSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        copyFile(KUVET_TEST_DRIVER_FOLDER "/libkuvet.so", lone / "libkuvet.so");
        copyFile(KUVET_TEST_DRIVER, work / "vordel.flt");
        copyFile(KUVET_TEST_DRIVER, work / "rel" / "vordel.flt");
    }
    std::string planted() const { return (work / "vordel.flt").string(); }
    bool plantedLoaded() const {
        return isLoaded(planted()) || isLoaded(work / "rel" / "vordel.flt");
    }

    TempDir lone, work, absolute;
    ScopedCwd cwd{work.path()};
};

TEST_F(DriverSearch, OwnDirectoryComesFirst) {
    const std::string folder = fs::canonical(KUVET_TEST_DRIVER_FOLDER);
    const std::string beside = folder + "/vordel.flt";
    ScopedEnv ld("LD_LIBRARY_PATH", ".:rel");
    copyFile(KUVET_TEST_DRIVER, absolute / "vordel.flt");
    const std::string path = absolute.path().string() + ":.";
    ScopedEnv p("PATH", path.c_str());

    TestDriver driver(beside);
    driver.configure();
    Filter filter(folder + "/libkuvet.so");
    std::string err;
    EXPECT_TRUE(filter.loadsDriver(&err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(driver.count("C_OpenCGI"), 1) << "the driver beside the filter was loaded";
    EXPECT_EQ(driver.dllName(), beside);
    EXPECT_FALSE(plantedLoaded());
    EXPECT_FALSE(isLoaded(absolute / "vordel.flt"));
}

TEST_F(DriverSearch, CurrentDirectoryAndRelativeEntriesAreNeverSearched) {
    ScopedEnv ld("LD_LIBRARY_PATH", ".:rel::");
    ScopedEnv p("PATH", "rel:.");
    Filter filter(lone / "libkuvet.so");
    std::string err;
    EXPECT_FALSE(filter.loadsDriver(&err));
    EXPECT_EQ(err, kNotFound);
    EXPECT_FALSE(plantedLoaded());
}

TEST_F(DriverSearch, AbsoluteEntriesInOrderRegularFilesOnly) {
    const fs::path fifoDir = absolute / "fifo", first = absolute / "first",
                   second = absolute / "second";
    fs::create_directories(fifoDir);
    ASSERT_EQ(mkfifo((fifoDir / "vordel.flt").c_str(), 0600), 0);
    fs::create_directories(absolute / "folder" / "vordel.flt");
    copyFile(KUVET_TEST_DRIVER, first / "vordel.flt");
    copyFile(KUVET_TEST_DRIVER, second / "vordel.flt");
    const std::string ldValue =
        fifoDir.string() + ":rel:" + (absolute / "folder").string() + ":" + first.string();
    const std::string pathValue = ".:" + second.string();
    Filter filter(lone / "libkuvet.so");
    {
        ScopedEnv ld("LD_LIBRARY_PATH", ldValue.c_str());
        ScopedEnv p("PATH", pathValue.c_str());
        TestDriver driver(first / "vordel.flt");
        driver.configure();
        EXPECT_TRUE(filter.loadsDriver()) << "a FIFO is passed over, not waited on";
        EXPECT_EQ(driver.count("C_OpenCGI"), 1);
    }
    {
        ScopedEnv ld("LD_LIBRARY_PATH", nullptr); // /usr/lib, then PATH
        ScopedEnv p("PATH", pathValue.c_str());
        TestDriver driver(second / "vordel.flt");
        driver.configure();
        EXPECT_TRUE(filter.loadsDriver());
        EXPECT_EQ(driver.count("C_OpenCGI"), 1);
    }
    EXPECT_FALSE(plantedLoaded());
}

// After a relative dlopen the loader knows the filter by a relative name.
// While the directory is unchanged that name still leads to the filter; once
// the process has moved, the same name leads to whatever lies there, which
// must not be taken for the filter's own directory.
TEST_F(DriverSearch, RelativeLoadNameIsCheckedAgainstTheLoadedFilter) {
    ScopedEnv ld("LD_LIBRARY_PATH", "");
    ScopedEnv p("PATH", "");
    TempDir top;
    copyFile(lone / "libkuvet.so", top / "lib" / "libkuvet.so");
    copyFile(KUVET_TEST_DRIVER, top / "lib" / "vordel.flt");
    ScopedCwd inTop(top.path());
    {
        TestDriver beside(top / "lib" / "vordel.flt");
        beside.configure();
        Filter filter("./lib/libkuvet.so");
        EXPECT_TRUE(filter.loadsDriver());
        EXPECT_EQ(beside.count("C_OpenCGI"), 1);

        // Elsewhere, "./lib" holds another filter and a planted driver.
        copyFile(lone / "libkuvet.so", work / "lib" / "libkuvet.so");
        copyFile(KUVET_TEST_DRIVER, work / "lib" / "vordel.flt");
        ScopedCwd moved(work.path());
        std::string err;
        EXPECT_FALSE(filter.loadsDriver(&err));
        EXPECT_EQ(err, kNotFound);
        EXPECT_FALSE(isLoaded(work / "lib" / "vordel.flt"));
    }
}

} // namespace

namespace {

using namespace kv::test;

// The built filter accepts the built output driver beside it: every entry
// point and slot the filter calls is there.
TEST(BuiltDriver, IsFoundBesideTheFilterAndAccepted) {
    const std::string driver = KUVET_LIB_DIR "/vordel.flt";
    if (!fs::exists(driver))
        GTEST_SKIP() << driver << " is not built";
    ScopedEnv ld("LD_LIBRARY_PATH", "");
    ScopedEnv p("PATH", "");
    Filter filter(KUVET_LIB_DIR "/libkuvet.so");
    std::string err;
    EXPECT_TRUE(filter.loadsDriver(&err)) << err;
}

} // namespace
