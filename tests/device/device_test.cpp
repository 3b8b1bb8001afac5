// Loading the driver into a driver record, opening and closing its device,
// and fetching its errors, against the test driver loaded for real.
#include "device/device_fixture.h"

namespace {

using namespace kv::test;

// Scripts one driver error bound to a slot of the driver's table. The pair of slot 0 and code 0 is
// used below to mean no error.
TESTDRIVERCONFIG withError(int32_t afterSlot, int16_t code, int16_t function = 0) {
    TESTDRIVERCONFIG config{};
    config.errorAfterSlot = afterSlot;
    config.error = {code, function};
    return config;
}

// ---------------------------------------------------------------- OpenGDSF

TEST(DriverRecord, OpenedDriverKnowsItsLibraryRecord) {
    TestDriver driver;
    TESTDRIVERCONFIG config{};
    config.closeInstanceResult = -2;
    // Configured before the filter loads the library, so that the log also holds the calls made
    // during loading.
    driver.configure(config);
    LIBRECORD *lib = UnxLoadSharedLib(KUVET_TEST_DRIVER);
    ASSERT_NE(lib, nullptr);
    DRIVERRECORD *record = OpenGDSF(lib);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->pLibrary, lib);
    EXPECT_NE(record->pInstance, nullptr);
    EXPECT_NE(record->pTable, nullptr);
    // The record was in the instance's cell before the table was asked for.
    EXPECT_EQ(driver.lines(),
              (std::vector<std::string>{"fltLoadPointers", "C_OpenCGI", "C_GetGDSFAddr cell=set"}));
    EXPECT_EQ(driver.openInstances(), 1);

    EXPECT_EQ(CloseGDSF(record), -2) << "the 16-bit result, sign-extended";
    EXPECT_EQ(driver.openInstances(), 0);
    EXPECT_EQ(driver.count("CloseInstance"), 1);
    EXPECT_EQ(driver.count("UnLoadGDSF record=same"), 1);
    // The test's own reference would keep the library loaded whatever CloseGDSF did, so it goes
    // before the check.
    driver.release();
    EXPECT_FALSE(isLoaded(KUVET_TEST_DRIVER)) << "UnLoadGDSF answered 0: unloaded";
}

TEST(DriverRecord, UnloadAnsweringOneKeepsTheLibraryAndItsRecord) {
    // Held by pointer because the test lets go of the library and later takes a second handle on
    // it.
    auto driver = std::make_unique<TestDriver>();
    TESTDRIVERCONFIG config{};
    config.unloadAnswer = 1;
    driver->configure(config);
    LIBRECORD *lib = UnxLoadSharedLib(KUVET_TEST_DRIVER);
    DRIVERRECORD *record = OpenGDSF(lib);
    ASSERT_NE(record, nullptr);
    // From here on only the filter's reference holds the library, so the check after CloseGDSF
    // shows what the driver's answer of 1 did.
    driver->release();
    EXPECT_EQ(CloseGDSF(record), 0);
    ASSERT_TRUE(isLoaded(KUVET_TEST_DRIVER)) << "the driver asked to stay";

    // The new handle attaches to the copy still in memory. A library that had been unloaded and
    // loaded again would not remember the record it was given.
    driver = std::make_unique<TestDriver>();
    EXPECT_EQ(driver->keptLibrary(), lib) << "its record is still the one it holds";
    EXPECT_EQ(driver->openInstances(), 0);
    // Dropped first, so that the UnxFreeSharedLib below releases the last reference.
    driver.reset();
    UnxFreeSharedLib(lib); // what the driver would do when it lets go
    EXPECT_FALSE(isLoaded(KUVET_TEST_DRIVER));
}

// A driver that cannot serve every call the filter makes is refused before
// any call goes through a null address, and its library is released.
TEST(DriverRecord, IncompleteDriversAreRefusedAndReleased) {
    struct Case {
        const char *what;
        uint32_t faults;
        // 0 means that no slot is missing.
        int32_t missingSlot;
    };
    std::vector<Case> cases = {
        {"no C_OpenCGI", TESTDRV_NO_OPENCGI, 0},
        {"no C_GetGDSFAddr", TESTDRV_NO_GETGDSFADDR, 0},
        {"null instance", TESTDRV_NULL_INSTANCE, 0},
        {"instance without a library cell", TESTDRV_NO_LIBRARY_CELL, 0},
        {"null table", TESTDRV_NULL_TABLE, 0},
        {"no UnLoadGDSF, null table", TESTDRV_NO_UNLOAD | TESTDRV_NULL_TABLE, 0},
    };
    // Each slot is removed on its own, so every one of them must be checked before the driver is
    // accepted.
    for (int slot :
         {5, 6, 7, 29, 51, 58, 59, 107, 143, 144, 181, 300, 301, 303, 305, 306, 307, 308, 310, 316})
        cases.push_back({"a missing slot", 0, slot});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " " << c.missingSlot);
        {
            // The inner block ends this handle's life before the isLoaded check that follows it.
            TestDriver driver;
            TESTDRIVERCONFIG config{};
            config.faults = c.faults;
            config.missingSlot = c.missingSlot;
            driver.configure(config);
            EXPECT_EQ(OpenGDSF(UnxLoadSharedLib(KUVET_TEST_DRIVER)), nullptr);
            // An opened instance can be closed only through the table's own close entry. When that
            // slot, the table or the function that returns the table is missing, there is no way
            // to close it, and the count is not checked.
            const bool closable = c.missingSlot != DRV_CLOSE_INSTANCE &&
                                  !(c.faults & (TESTDRV_NO_GETGDSFADDR | TESTDRV_NULL_TABLE));
            if (closable) {
                EXPECT_EQ(driver.openInstances(), 0) << "an instance it opened is closed";
            }
            // A refused driver is still told to unload, exactly once, unless it lacks that
            // function.
            EXPECT_EQ(driver.count("UnLoadGDSF"), (c.faults & TESTDRV_NO_UNLOAD) ? 0 : 1);
        }
        EXPECT_FALSE(isLoaded(KUVET_TEST_DRIVER));
    }
    // A library without an export table at all.
    EXPECT_EQ(OpenGDSF(UnxLoadSharedLib(KUVET_TEST_DRIVER_BARE)), nullptr);
    EXPECT_FALSE(isLoaded(KUVET_TEST_DRIVER_BARE));
    // A null record is accepted and gives 0, so a caller may close what OpenGDSF refused.
    EXPECT_EQ(CloseGDSF(nullptr), 0);
}

// -------------------------------------------------------------- OpenDevice

using Device = LoadedDriver;

TEST_F(Device, OpenAnnouncesTheRangeThenOpensAndActivates) {
    load();
    EXPECT_EQ(OpenDevice(&ctx), 0);
    // On success the range is the only call the host sees. Its p1 and p2 are the 0 and 100 that
    // makeContext puts into the progress fields.
    ASSERT_EQ(host.calls.size(), 1u);
    const Host::Call &range = host.calls[0];
    EXPECT_EQ(range.kind, 0);
    EXPECT_EQ(range.code, -1);
    EXPECT_EQ(range.p1, 0);
    EXPECT_EQ(range.p2, 100);
    EXPECT_EQ(range.p3, 0);
    EXPECT_FALSE(range.hasBlock);
    // The error queue is asked after each of the two device calls. The 42 is the device parameter
    // from makeContext.
    EXPECT_EQ(driver.lines(),
              (std::vector<std::string>{"OpenDevice out.png|png|0|42|host=set",
                                        "InquireError one=1 none -", "ActivateDevice out.png",
                                        "InquireError one=1 none -"}));
}

TEST_F(Device, RangeAnswerNeverStops) {
    load();
    // The same answer makes chk_esc ask for confirmation; here it has no effect, and a
    // confirmation would show up as a second host call.
    host.answers = {1};
    EXPECT_EQ(OpenDevice(&ctx), 0);
    EXPECT_EQ(host.calls.size(), 1u) << "no confirmation asked for the range call";
}

// A status returned by the driver's open call and the filter error it must become.
struct Refusal {
    int16_t status;
    int32_t expected;
};

class DeviceRefusal : public LoadedDriver, public testing::WithParamInterface<Refusal> {};

// The refused device was never opened, so it is neither activated nor closed. The status already
// tells the error, so the queue is not asked either.
TEST_P(DeviceRefusal, IsMappedReportedAndNeverClosed) {
    TESTDRIVERCONFIG config{};
    config.openStatus = GetParam().status;
    load(config);
    EXPECT_EQ(OpenDevice(&ctx), GetParam().expected);
    EXPECT_EQ(host.errors(), std::vector<intptr_t>{GetParam().expected});
    EXPECT_EQ(driver.count("ActivateDevice"), 0);
    EXPECT_EQ(driver.count("CloseDevice"), 0);
    EXPECT_EQ(driver.count("InquireError"), 0);
}

INSTANTIATE_TEST_SUITE_P(Statuses, DeviceRefusal,
                         testing::Values(Refusal{302, 14}, Refusal{303, 15}, Refusal{300, 27},
                                         Refusal{301, 23}, Refusal{-1, 26}, Refusal{901, 61}),
                         [](const testing::TestParamInfo<Refusal> &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // sign is spelled out: {-1, 26} becomes "minus1_gives_26".
                             const int s = info.param.status;
                             return (s < 0 ? "minus" + std::to_string(-s) : std::to_string(s)) +
                                    "_gives_" + std::to_string(info.param.expected);
                         });

// Here the open call itself succeeds and the error is found in the queue afterwards. Code 300
// gives 27 as it does as a status, and again no close follows.
TEST_F(Device, ErrorPendingAfterOpenIsReportedWithoutActivation) {
    load(withError(DRV_OPEN_DEVICE, 300));
    EXPECT_EQ(OpenDevice(&ctx), 27);
    EXPECT_EQ(host.errors(), std::vector<intptr_t>{27});
    EXPECT_EQ(driver.count("ActivateDevice"), 0);
    EXPECT_EQ(driver.count("CloseDevice"), 0);
}

TEST_F(Device, ActivationFailureClosesTheDeviceExactlyOnce) {
    // As an open status 302 gives 14, but as a pending error with function 269 it gives 9, so the
    // code alone does not settle the result.
    load(withError(DRV_ACTIVATE_DEVICE, 302, 269));
    EXPECT_EQ(OpenDevice(&ctx), 9);
    EXPECT_EQ(host.errors(), std::vector<intptr_t>{9});
    EXPECT_EQ(host.calls.back().p3, 1) << "severity class of 9";
    // Unlike a refused open, this failure leaves an open device behind, which OpenDevice has to
    // close itself.
    EXPECT_EQ(driver.count("CloseDevice"), 1);
    EXPECT_EQ(driver.lines().back(), "CloseDevice");
}

// ------------------------------------------------------------- CloseDevice

TEST_F(Device, CloseDeactivatesChecksAndCloses) {
    load();
    EXPECT_EQ(CloseDevice(&ctx), 0);
    EXPECT_EQ(driver.lines(), (std::vector<std::string>{
                                  "DeactivateDevice", "InquireError one=1 none -", "CloseDevice"}));
    EXPECT_TRUE(host.calls.empty());
}

// A failing close decides the result over an earlier error, and both are reported. With 304
// pending and a close status of 302, the host hears 19 and then 14, and 14 is returned. A pending
// cancel, 901, is returned as 61 but not reported.
TEST_F(Device, CloseOutcomes) {
    struct Case {
        const char *what;
        int16_t pendingCode; // after DrvDeactivateDevice, 0 for none
        int16_t closeStatus;
        int32_t expected;
        std::vector<intptr_t> reported;
    };
    const Case cases[] = {
        {"cancel pending", 901, 0, 61, {}},
        {"cancel, then the close fails", 901, 301, 23, {23}},
        {"error pending", 304, 0, 19, {19}},
        {"error pending, then the close fails", 304, 302, 14, {19, 14}},
        {"only the close fails", 0, 301, 23, {23}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TESTDRIVERCONFIG config =
            withError(c.pendingCode ? DRV_DEACTIVATE_DEVICE : 0, c.pendingCode);
        config.closeStatus = c.closeStatus;
        // Configuring starts a new log, so the counts below belong to this case alone.
        driver.configure(config);
        host.calls.clear();
        // The first case loads the driver; the later ones reuse the same record.
        if (ctx.pDriver == nullptr)
            ctx.pDriver = OpenGDSF(UnxLoadSharedLib(KUVET_TEST_DRIVER));
        ASSERT_NE(ctx.pDriver, nullptr);
        EXPECT_EQ(CloseDevice(&ctx), c.expected);
        EXPECT_EQ(host.errors(), c.reported);
        // An error after deactivation must not skip the close, or the device would stay open.
        EXPECT_EQ(driver.count("CloseDevice"), 1);
    }
}

// ------------------------------------------------------- cgierror, chk_esc

void callSlot(const DRIVERRECORD *d, int slot) {
    // Calls the driver directly, past the filter, to set off a scripted error. It suits only slots
    // that take nothing but the instance.
    reinterpret_cast<PFN_DrvNoArgs>(d->pTable[slot])(d->pInstance);
}

TEST_F(Device, PendingErrorIsReadOnlyWhenFlagged) {
    TESTDRIVERCONFIG config{};
    config.faults = TESTDRV_SCRIBBLE_RECORD;
    load(config);
    ERRREC record{};
    // The result follows the driver's flag, so a caller may use the record only when the result is
    // not 0.
    EXPECT_EQ(cgierror(&ctx, &record), 0) << "the flag stayed 0: the record is not read";
    EXPECT_EQ(record.code, DRV_ERR_NO_MEMORY) << "though the driver did write it";
}

TEST_F(Device, CgierrorHandsTheRecordToTheCaller) {
    load(withError(DRV_END_RASTER, -5, 269));
    callSlot(ctx.pDriver, DRV_END_RASTER);
    ERRREC record{};
    EXPECT_EQ(cgierror(&ctx, &record), 26) << "negative codes map to 26";
    // The caller gets the driver's own code next to the mapped result: -5 here, 26 above.
    EXPECT_EQ(record.code, -5);
    EXPECT_EQ(record.function, 269);
    EXPECT_EQ(cgierror(&ctx, nullptr), 0) << "one record per call: the queue is empty now";
}

TEST_F(Device, PollingReturnsDriverErrorsAndClearsThem) {
    // The error is bound to a slot that is not called, so nothing is pending, and an empty queue
    // is not cleared.
    load(withError(DRV_RASTER_ROWS, 304));
    callSlot(ctx.pDriver, DRV_END_RASTER);
    EXPECT_EQ(chk_esc(&ctx), 0);
    EXPECT_EQ(driver.count("ClearErrors"), 0);

    // Now the error is bound to the slot that is called, so 304 is pending and comes back as 19.
    driver.configure(withError(DRV_END_RASTER, 304));
    callSlot(ctx.pDriver, DRV_END_RASTER);
    ctx.nPercent = 12;
    host.calls.clear();
    EXPECT_EQ(chk_esc(&ctx), 19);
    EXPECT_EQ(driver.count("ClearErrors"), 1);
    EXPECT_TRUE(host.errors().empty()) << "the caller reports it";
    ASSERT_EQ(host.calls.size(), 1u);
    // The one host call is the progress poll, which carries the context's percentage.
    EXPECT_EQ(host.calls[0].p1, 12);
}

TEST_F(Device, ConfirmedStopSkipsTheDriverQueue) {
    load(withError(DRV_END_RASTER, 304));
    callSlot(ctx.pDriver, DRV_END_RASTER);
    ctx.nError = 3;
    // The first 1 asks to stop and the second confirms it.
    host.answers = {1, 1};
    EXPECT_EQ(chk_esc(&ctx), 61);
    EXPECT_EQ(ctx.nError, 0);
    // The driver's error is still queued, which the second poll relies on: without a confirmed
    // stop it finds 304 there and returns 19.
    EXPECT_EQ(driver.count("InquireError"), 0);

    host.answers = {1, 0}; // asked, then not confirmed: go on, and the driver is asked
    EXPECT_EQ(chk_esc(&ctx), 19);
    EXPECT_EQ(driver.count("InquireError"), 1);
}

} // namespace
