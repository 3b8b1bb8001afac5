// Picture operations as the driver receives them.
#include "device/device_fixture.h"

#include <kuvet/stream.h>

#include <climits>
#include <cstring>

namespace {

using namespace kv::test;

using Picture = LoadedDriver;

// Makes the test driver hold one pending error once the given slot has been called. Everything
// else stays zero, which means no other faults.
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
    // Each begin call is followed by exactly one request for a single error, so the order of the
    // log matters as much as its content.
    EXPECT_EQ(driver.lines(),
              (std::vector<std::string>{"BeginPicture PICTURE 1", "InquireError one=1 none -",
                                        "BeginPictureBody", "InquireError one=1 none -"}));
    EXPECT_TRUE(host.calls.empty());

    // The driver code goes through the same mapping as maperror: 304 becomes 19 here, and 300
    // becomes 27 below. The mapped value is both returned and reported to the host.
    driver.configure(withError(DRV_BEGIN_PICTURE, 304));
    EXPECT_EQ(BeginPic(&ctx, "PICTURE 1"), 19);
    driver.configure(withError(DRV_BEGIN_PICTURE_BODY, 300));
    EXPECT_EQ(BeginPicBody(&ctx), 27);
    EXPECT_EQ(host.errors(), (std::vector<intptr_t>{19, 27}));
}

TEST_F(Picture, EndAndBackgroundNeverAskForErrors) {
    // An error is waiting after EndPicture, so the zero result and the log without an InquireError
    // line show that EndPic did not fetch it.
    load(withError(DRV_END_PICTURE, 301));
    EXPECT_EQ(EndPic(&ctx), 0);
    // The value 254 would come out as -2 if the bytes were treated as signed.
    const uint8_t rgb[3] = {1, 2, 254};
    EXPECT_EQ(SetBackgroundColor(&ctx, rgb), 0);
    EXPECT_EQ(driver.lines(), (std::vector<std::string>{"EndPicture", "BackgroundColor 1,2,254"}));
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Picture, ColorTableRecords) {
    load();
    const uint8_t redBlue[] = {255, 0, 0, 0, 0, 255};
    EXPECT_EQ(SetColorTable(&ctx, 0, 2, redBlue), 0);
    // A count of zero is not a shortcut: the driver is still called, with an empty record list.
    EXPECT_EQ(SetColorTable(&ctx, 0, 0, redBlue), 0);
    // The start index is passed on in 16 bits, so 65537 arrives as 65537 - 65536 = 1.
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
    // Holds a single color, far less than the counts claim, so the refusal has to come before any
    // color is read.
    const uint8_t rgb[3] = {};
    // At 12 bytes a record, 357913942 is the first count past 32 bits: 12 * 357913942 =
    // 4294967304, which would wrap to 8 and allocate far too little.
    for (int32_t count : {-1, INT32_MIN, 357913942, INT32_MAX}) {
        SCOPED_TRACE(count);
        // The host is shared by all the rounds, so without this the errors would add up and the
        // comparison would fail from the second round on.
        host.calls.clear();
        EXPECT_EQ(SetColorTable(&ctx, 0, count, rgb), 27);
        EXPECT_EQ(host.errors(), std::vector<intptr_t>{27});
    }
    EXPECT_EQ(driver.count("ColorTable"), 0);
}

// Writes the raw bits of a double in the form the driver log uses, so coordinates are compared
// exactly and not after decimal rounding. For example, -1.0 gives 0xbff0000000000000. memcpy is
// the defined way to read those bits.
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
    // The integer member covers only part of a cell, so the other bytes keep 0xAB. They would show
    // up in the log if the whole cell were passed on instead of 0x280 for 640 and 0x1e0 for 480.
    std::memset(rect, 0xAB, sizeof rect);
    const int16_t values[4] = {0, 0, 640, 480};
    for (int i = 0; i < 4; ++i)
        rect[i].i = values[i];
    SetViewport(&ctx, 0, rect, 1);
    EXPECT_EQ(driver.lines(), std::vector<std::string>{"DeviceViewport 0x0,0x0,0x280,0x1e0"});

    // Configuring again also empties the log, so the next comparison sees only the calls that
    // follow.
    driver.configure();
    // Mode 0 sends a ScalingMode record ahead of the viewport, while mode 1 sends the viewport
    // alone.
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

namespace {

using namespace kv::test;

// A stream of any length that holds no bytes: an I/O procedure that only
// keeps a position.
struct VirtualStream {
    int64_t size;
    int64_t position = 0;
    bool positionUnknown = false;

    // The value returned for an open becomes the first argument of every later call, which is how
    // the object is found again. Operations other than open and seek return 0, so a read delivers
    // no bytes.
    static intptr_t io(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
        if (op == QEL_IO_OPEN)
            return first; // the source is the stream itself
        auto *self = reinterpret_cast<VirtualStream *>(first);
        if (op != QEL_IO_SEEK)
            return 0;
        // The failed seek returns before the position changes, so the stream works again once the
        // flag is cleared.
        if (self->positionUnknown)
            return -1;
        // For a seek, a is the address of a 32-bit offset and b is the origin. The sum below is
        // kept in 64 bits and is not checked against the size.
        const int32_t offset = *reinterpret_cast<const int32_t *>(a);
        const int64_t base = b == QEL_SEEK_SET   ? 0
                             : b == QEL_SEEK_CUR ? self->position
                                                 : self->size;
        self->position = base + offset;
        return static_cast<intptr_t>(self->position);
    }
    // The stream keeps the address of this object, so the object must stay in place until
    // qelClose.
    uintptr_t open() {
        QELOPENSTRUCT d{};
        d.source = reinterpret_cast<intptr_t>(this);
        d.ioProc = &VirtualStream::io;
        return qelOpen("virtual", &d, QEL_MODE_READ);
    }
};

TEST(Progress, PercentOfTheStreamRead) {
    struct Case {
        int64_t size, position;
        int32_t percent;
    };
    // The percentage is rounded down, so 100 appears only at the very end: 999 of 1000 is 99. The
    // large sizes need wide arithmetic, since 25000000 * 100 = 2500000000 no longer fits in a
    // signed 32-bit integer.
    const Case cases[] = {
        {1000, 250, 25},
        {1000, 999, 99},
        {1000, 1000, 100},
        {1000, 0, 0},
        {50000000, 25000000, 50},
        {50000000, 49999999, 99},
        {INT32_MAX, INT32_MAX - 1, 99},
        {3, 1, 33},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " of " << c.size);
        VirtualStream v{c.size};
        const uintptr_t stream = v.open();
        ASSERT_NE(stream, 0u);
        ASSERT_EQ(qelSeek(stream, static_cast<int32_t>(c.position), QEL_SEEK_SET), c.position);
        FILTERCONTEXT ctx{};
        // Has to come first: it stores the length in nFileSize, which the percentage is then
        // worked out from.
        Get_File_Size_Qelio(stream, &ctx);
        EXPECT_EQ(ctx.nFileSize, c.size);
        EXPECT_EQ(v.position, c.position) << "measuring leaves the position alone";
        Get_Percent_Qelio(stream, &ctx);
        EXPECT_EQ(ctx.nPercent, c.percent);
        qelClose(stream);
    }
}

TEST(Progress, UnknownPositionOrEmptyStreamReportsZero) {
    VirtualStream v{1000};
    const uintptr_t stream = v.open();
    ASSERT_NE(stream, 0u);
    v.positionUnknown = true;
    EXPECT_EQ(FileLengthQelio(stream), -1);
    FILTERCONTEXT ctx{};
    // A stale value, so the zero expected below must really have been written.
    ctx.nPercent = 77;
    Get_File_Size_Qelio(stream, &ctx);
    EXPECT_EQ(ctx.nFileSize, -1);
    Get_Percent_Qelio(stream, &ctx);
    EXPECT_EQ(ctx.nPercent, 0);

    v.positionUnknown = false;
    // A length of zero would be the divisor, so this case has to be caught before the division.
    v.size = 0;
    ctx.nPercent = 77;
    Get_File_Size_Qelio(stream, &ctx);
    Get_Percent_Qelio(stream, &ctx);
    EXPECT_EQ(ctx.nFileSize, 0);
    EXPECT_EQ(ctx.nPercent, 0);
    qelClose(stream);
}

TEST(Progress, FileStreamKeepsItsPosition) {
    TempDir dir;
    writeFile(dir / "data", std::string(1000, 'x'));
    const uintptr_t stream = qelOpen((dir / "data").c_str(), nullptr, QEL_MODE_READ);
    ASSERT_NE(stream, 0u);
    // Opening can fail with either of two values, zero or QEL_OPEN_FAILED, and both have to be
    // ruled out.
    ASSERT_NE(stream, QEL_OPEN_FAILED);
    char buffer[250];
    ASSERT_EQ(qelRead(stream, buffer, sizeof buffer), 250);
    EXPECT_EQ(FileLengthQelio(stream), 1000);
    // A seek by 0 from the current place only asks for the position. It is still 250, so measuring
    // the length did not lose the reader's place, and 250 of 1000 gives the 25 below.
    EXPECT_EQ(qelSeek(stream, 0, QEL_SEEK_CUR), 250);
    FILTERCONTEXT ctx{};
    Get_File_Size_Qelio(stream, &ctx);
    Get_Percent_Qelio(stream, &ctx);
    EXPECT_EQ(ctx.nPercent, 25);
    qelClose(stream);
}

} // namespace
