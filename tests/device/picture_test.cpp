// Picture operations as the driver receives them.
#include "device/device_fixture.h"

#include <cstring>

namespace {

using namespace kuvet::test;

using Picture = LoadedDriver;

TESTDRIVERCONFIG withError(int32_t afterSlot, int16_t code) {
    TESTDRIVERCONFIG config{};
    config.errorAfterSlot = afterSlot;
    config.error = {code, 0};
    return config;
}

TEST_F(Picture, BeginCallsReportAPendingErrorOnce) {
    load();
    EXPECT_EQ(BeginPic(&ctx, "PICTURE 1"), 0);
    EXPECT_EQ(BeginPicBody(&ctx), 0);
    EXPECT_EQ(driver.lines(),
              (std::vector<std::string>{"BeginPicture PICTURE 1", "InquireError one=1 none -",
                                        "BeginPictureBody", "InquireError one=1 none -"}));
    EXPECT_TRUE(host.calls.empty());

    driver.configure(withError(DRV_BEGIN_PICTURE, 304));
    EXPECT_EQ(BeginPic(&ctx, "PICTURE 1"), 19);
    driver.configure(withError(DRV_BEGIN_PICTURE_BODY, 300));
    EXPECT_EQ(BeginPicBody(&ctx), 27);
    EXPECT_EQ(host.errors(), (std::vector<intptr_t>{19, 27}));
}

TEST_F(Picture, EndAndBackgroundNeverAskForErrors) {
    load(withError(DRV_END_PICTURE, 301));
    EXPECT_EQ(EndPic(&ctx), 0);
    const uint8_t rgb[3] = {1, 2, 254};
    EXPECT_EQ(SetBackgroundColor(&ctx, rgb), 0);
    EXPECT_EQ(driver.lines(), (std::vector<std::string>{"EndPicture", "BackgroundColor 1,2,254"}));
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Picture, ColorTableRecords) {
    load();
    const uint8_t redBlue[] = {255, 0, 0, 0, 0, 255};
    EXPECT_EQ(SetColorTable(&ctx, 0, 2, redBlue), 0);
    EXPECT_EQ(SetColorTable(&ctx, 0, 0, redBlue), 0);
    EXPECT_EQ(SetColorTable(&ctx, 65537, 1, redBlue + 3), 0);
    EXPECT_EQ(driver.lines(), (std::vector<std::string>{
                                  "ColorTable start=0 count=2 255,0,0 0,0,255",
                                  "ColorTable start=0 count=0",
                                  "ColorTable start=1 count=1 0,0,255",
                              }));
    EXPECT_TRUE(host.calls.empty()) << "no errors fetched or reported";
}

// A count whose records cannot be allocated (negative, or beyond 32 bits of
// bytes) is exhausted memory: reported, and the driver is never called.
TEST_F(Picture, ColorTableTooLargeIsExhaustedMemory) {
    load();
    const uint8_t rgb[3] = {};
    for (int32_t count : {-1, INT32_MIN, 357913942, INT32_MAX}) {
        SCOPED_TRACE(count);
        host.calls.clear();
        EXPECT_EQ(SetColorTable(&ctx, 0, count, rgb), 27);
        EXPECT_EQ(host.errors(), std::vector<intptr_t>{27});
    }
    EXPECT_EQ(driver.count("ColorTable"), 0);
}

std::string bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(u));
    return text;
}

TEST_F(Picture, ViewportExamples) {
    load();
    // Integer cells: only the first two bytes count, whatever follows them.
    COORDCELL rect[4];
    std::memset(rect, 0xAB, sizeof rect);
    const int16_t values[4] = {0, 0, 640, 480};
    for (int i = 0; i < 4; ++i)
        rect[i].i = values[i];
    SetViewport(&ctx, 0, rect, 1);
    EXPECT_EQ(driver.lines(), std::vector<std::string>{"DeviceViewport 0x0,0x0,0x280,0x1e0"});

    driver.configure();
    SetViewport(&ctx, 0, rect, 0);
    EXPECT_EQ(driver.lines(), (std::vector<std::string>{"ScalingMode 0 1,1",
                                                        "DeviceViewport 0x0,0x0,0x280,0x1e0"}));

    driver.configure();
    const double reals[4] = {0.5, -1.0, 640.25, 480.0};
    for (int i = 0; i < 4; ++i)
        rect[i].d = reals[i];
    SetViewport(&ctx, 1, rect, 65537); // the mode counts in 16 bits: 1
    EXPECT_EQ(driver.lines(),
              std::vector<std::string>{"DeviceViewport " + bits(0.5) + "," + bits(-1.0) + "," +
                                       bits(640.25) + "," + bits(480.0)});
    EXPECT_TRUE(host.calls.empty());
}

} // namespace
