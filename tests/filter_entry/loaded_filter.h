// Test fixture: libkuvet.so loaded through the test host, as a host sees it.
#ifndef KUVET_TESTS_FILTER_ENTRY_LOADED_FILTER_H
#define KUVET_TESTS_FILTER_ENTRY_LOADED_FILTER_H

#include "host/test_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Opens the library through the test host before each test and closes it afterwards, and hands out
// exported functions by symbol name with their type applied. The derived fixture adds a setup
// block and an interpret structure tied to its own status and log, which must be destroyed while
// the library is still open.
class LoadedFilter : public testing::Test {
  protected:
    void SetUp() override {
        char error[512] = "";
        ASSERT_EQ(test_host_open(&host, KUVET_LIB_DIR "/libkuvet.so", error, sizeof error), 0)
            << error;
    }
    void TearDown() override { test_host_close(&host); }

    // An exported function by its symbol name, typed.
    template <typename Function> Function *symbol(const char *name) {
        void *address = test_host_symbol(&host, name);
        EXPECT_NE(address, nullptr) << name;
        Function *function = nullptr;
        // Copies the address bytes because static_cast does not turn an object pointer into a
        // function pointer. A failed lookup is reported but still returns null.
        std::memcpy(&function, &address, sizeof function);
        return function;
    }

    void *lock(uintptr_t handle) { return symbol<void *(uintptr_t)>("GlobalLock")(handle); }
    SETUPBLOCK *block(uintptr_t setup) { return static_cast<SETUPBLOCK *>(lock(setup)); }
    uintptr_t alloc(uint32_t size) {
        return symbol<uintptr_t(uint32_t, uint32_t)>("GlobalAlloc")(66, size);
    }
    void release(uintptr_t handle) { symbol<uintptr_t(uintptr_t)>("GlobalFree")(handle); }

    TestHost host{};
};

// A setup block with its interpret structure and a status log.
class SetupFixture : public LoadedFilter {
  protected:
    void SetUp() override {
        LoadedFilter::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // CreateSetup would be called on a host that did not open.
        if (HasFatalFailure())
            return;
        setup = host.CreateSetup(0, 0, 0, 0);
        ASSERT_NE(setup, 0u);
        std::memset(&log, 0, sizeof log);
        test_host_interpret(&interpret, &status, &log, setup);
    }
    void TearDown() override {
        // gtest runs TearDown even after a failed SetUp, when setup may still be 0.
        if (setup != 0) {
            EXPECT_EQ(host.DestroySetup(setup), 0);
        }
        LoadedFilter::TearDown();
    }
    FILTERCONTEXT &context() { return block(setup)->context; }

    uintptr_t setup = 0;
    StatusLog log;
    HOSTSTATUS status;
    INTERPRETSTRUCT interpret;
};

#endif
