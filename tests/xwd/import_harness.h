// An import run for real: libkuvet.so of the test driver folder (with the
// test driver beside it as vordel.flt) loaded by path, a setup block, a
// recording host, and the driver's log of every call.
#ifndef KUVET_TESTS_XWD_IMPORT_HARNESS_H
#define KUVET_TESTS_XWD_IMPORT_HARNESS_H

#include "device/device_fixture.h"

#include <kuvet/status.h>
#include <kuvet/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

using kv::test::Host;
using kv::test::TestDriver;

// Status codes an import returns (the values hosts see).
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = -1;
inline constexpr int32_t kNotOpened = 7;
inline constexpr int32_t kUnreadable = -23;
inline constexpr int32_t kRefused = -24;
inline constexpr int32_t kNoDriver = 27;
inline constexpr int32_t kCancelled = 61;
inline constexpr int32_t kExtendedFormatsOption = 83;

class ImportHarness : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Imports `file` written to a work file (or from memory), with the test
    // driver configured as given.
    int32_t ImportBytes(const std::vector<uint8_t> &file, const TESTDRIVERCONFIG &config = {});
    int32_t ImportPath(const std::string &path, const TESTDRIVERCONFIG &config = {});
    int32_t ImportMemory(const std::vector<uint8_t> &file, const TESTDRIVERCONFIG &config = {});
    void SetExtended(bool on);
    // The thread's reason for the last import's failure (GetLastReason).
    KUVETREASON Reason() {
        KUVETREASON reason{};
        Symbol<int32_t(KUVETREASON *)>("GetLastReason")(&reason);
        return reason;
    }

    // The driver's log lines that start with `name`.
    std::vector<std::string> Calls(const std::string &name) const;
    int Count(const std::string &name) const { return static_cast<int>(Calls(name).size()); }
    // Index of the first log line starting with `name`, or -1.
    int IndexOf(const std::string &name) const;

    void *filter = nullptr; // the folder's libkuvet.so
    TestDriver *driver = nullptr;
    Host host;
    INTERPRETSTRUCT interpret{};
    uintptr_t setup = 0;
    std::string workFile;

    template <typename Function> Function *Symbol(const char *name) {
        void *address = dlsym(filter, name);
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<Function *>(address);
    }
};

} // namespace kv::test

#endif
