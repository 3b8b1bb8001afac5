// Shared pieces of the device and loader tests: the test driver loaded for
// real, a recording host status procedure, a filter context, and scoped
// changes of the environment, the current directory and the file system.
#ifndef KUVET_TESTS_DEVICE_DEVICE_FIXTURE_H
#define KUVET_TESTS_DEVICE_DEVICE_FIXTURE_H

#include "device/test_driver.h"

#include <kuvet/device.h>
#include <kuvet/loader.h>
#include <kuvet/status.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kv::test {

namespace fs = std::filesystem;

// The test's own handle on a test driver: it keeps the library loaded and
// reaches its control interface.
class TestDriver {
  public:
    explicit TestDriver(const std::string &path = KUVET_TEST_DRIVER) : path_(path) {
        handle_ = dlopen(path.c_str(), RTLD_LAZY);
        if (handle_ == nullptr)
            ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
    }
    ~TestDriver() { release(); }
    TestDriver(const TestDriver &) = delete;
    TestDriver &operator=(const TestDriver &) = delete;

    void configure(const TESTDRIVERCONFIG &config) const {
        proc<PFN_testdrv_configure>("testdrv_configure")(&config);
    }
    void configure() const { configure(TESTDRIVERCONFIG{}); }
    std::string log() const { return proc<PFN_testdrv_log>("testdrv_log")(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // Calls whose log line is `name` or starts with `name` and a space.
    int count(const std::string &name) const {
        int n = 0;
        for (const std::string &line : lines())
            if (line == name || line.rfind(name + " ", 0) == 0)
                ++n;
        return n;
    }
    int32_t openInstances() const {
        return proc<PFN_testdrv_open_instances>("testdrv_open_instances")();
    }
    LIBRECORD *keptLibrary() const {
        return proc<PFN_testdrv_kept_library>("testdrv_kept_library")();
    }
    std::string dllName() const { return proc<PFN_testdrv_dll_name>("testdrv_dll_name")(); }
    const std::string &path() const { return path_; }
    // Drops the test's own reference; the library stays only while the
    // filter holds it.
    void release() {
        if (handle_ != nullptr)
            dlclose(handle_);
        handle_ = nullptr;
    }

  private:
    template <typename Proc> Proc proc(const char *name) const {
        auto p = reinterpret_cast<Proc>(dlsym(handle_, name));
        if (p == nullptr)
            std::abort(); // the control interface is part of every test driver build
        return p;
    }
    std::string path_;
    void *handle_ = nullptr;
};

// Whether a library is loaded in this process, without loading it.
inline bool isLoaded(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

// A host status procedure that records its calls and answers from a script
// (0 once the script is used up).  Its host value is its own address.
struct Host {
    struct Call {
        intptr_t kind, code, p1, p2, p3;
        bool hasBlock;
        std::vector<intptr_t> block; // the ten words p4 points at
    };
    std::vector<Call> calls;
    std::deque<intptr_t> answers;
    HOSTSTATUS status{};
    // When set, every error call also records the filter's reason as the
    // host could ask for it right then.
    int32_t (*lastReason)(KUVETREASON *) = nullptr;
    std::vector<std::string> errorReasons;

    Host() {
        status.dwStatusParam = reinterpret_cast<intptr_t>(this);
        status.pfnStatus = &Host::proc;
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    static intptr_t proc(intptr_t host, intptr_t kind, intptr_t code, intptr_t p1, intptr_t p2,
                         intptr_t p3, intptr_t p4) {
        Host *self = reinterpret_cast<Host *>(host);
        Call call{kind, code, p1, p2, p3, p4 != 0, {}};
        if (p4 != 0) {
            const intptr_t *words = reinterpret_cast<const intptr_t *>(p4);
            call.block.assign(words, words + KUVET_REPORT_WORDS);
        }
        self->calls.push_back(call);
        if (kind == KUVET_REPORT_ERROR && self->lastReason != nullptr) {
            KUVETREASON reason{};
            self->lastReason(&reason);
            self->errorReasons.push_back(reason.szText);
        }
        if (self->answers.empty())
            return 0;
        const intptr_t answer = self->answers.front();
        self->answers.pop_front();
        return answer;
    }
    // Errors reported (kind 3), in order.
    std::vector<intptr_t> errors() const {
        std::vector<intptr_t> out;
        for (const Call &c : calls)
            if (c.kind == KUVET_REPORT_ERROR)
                out.push_back(c.code);
        return out;
    }
};

// A filter context as an import prepares it, talking to `host`.
inline FILTERCONTEXT makeContext(Host &host) {
    FILTERCONTEXT ctx{};
    ctx.pHostStatus = &host.status;
    ctx.nProgressFrom = 0;
    ctx.nProgressTo = 100;
    ctx.dwDeviceParam = 42;
    std::snprintf(ctx.szOpenArg1, sizeof ctx.szOpenArg1, "%s", "out.png");
    std::snprintf(ctx.szOpenArg2, sizeof ctx.szOpenArg2, "%s", "png");
    return ctx;
}

// A test driver loaded by the filter's own loader into a driver record of
// a context; the test keeps its own reference to read the driver's log.
class LoadedDriver : public ::testing::Test {
  protected:
    void load(const TESTDRIVERCONFIG &config = {}) {
        driver.configure(config);
        ctx.pDriver = OpenGDSF(UnxLoadSharedLib(KUVET_TEST_DRIVER));
        ASSERT_NE(ctx.pDriver, nullptr);
        driver.configure(config); // start the log at the device calls
    }
    void TearDown() override {
        if (ctx.pDriver != nullptr)
            CloseGDSF(ctx.pDriver);
    }
    TestDriver driver;
    Host host;
    FILTERCONTEXT ctx = makeContext(host);
};

// Sets or unsets an environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

class ScopedCwd {
  public:
    explicit ScopedCwd(const fs::path &dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(old_); }

  private:
    fs::path old_;
};

// A fresh directory under the build's test work folder, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::string pattern = std::string(KUVET_TEST_WORK_DIR) + "/device-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = fs::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / name; }

  private:
    fs::path path_;
};

inline void writeFile(const fs::path &path, const std::string &content) {
    fs::create_directories(path.parent_path());
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

inline void copyFile(const fs::path &from, const fs::path &to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

} // namespace kv::test

#endif
