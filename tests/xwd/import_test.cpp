// Whole imports through the real entry point and a loaded test driver: the
// order of the calls, the bands, which status wins, and what is closed on
// every path.
#include "xwd/import_harness.h"
#include "xwd/xwd_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kv::test {
namespace {

using xwd::XWDHEADER;

// An 8-bit PseudoColor file with a two-entry colour map and pixels 0, 1, ...
std::vector<uint8_t> PseudoFile(uint32_t width, uint32_t height, uint32_t dataRows) {
    // The header promises height rows while the data holds dataRows, so a caller makes a cut-short
    // file by passing fewer. PseudoFile(640, 480, 260) is 100 header bytes, 24 of colour map and
    // 166400 of pixels: the 166524 bytes that the reason texts name.
    XWDHEADER h = PseudoColorHeader(width, height);
    h.ncolors = h.colormap_entries = 2;
    std::vector<uint8_t> tail;
    PutColorEntry(&tail, 0, 0, 0, 0);
    PutColorEntry(&tail, 1, 0xFFFF, 0xFFFF, 0xFFFF);
    // The pixels alternate through the whole raster and do not restart with each row, so a row of
    // odd width changes the phase of the next one.
    for (uint32_t i = 0; i < width * dataRows; ++i)
        tail.push_back(static_cast<uint8_t>(i & 1));
    return XwdFile(h, tail);
}

// A TrueColor file without a colour map whose data bytes are all alike. As above, dataRows may
// fall short of height. A bytesPerLine of 0 keeps the header's own row length (4 bytes a pixel:
// 2560 for 640), any other value replaces it and so adds padding to each row.
std::vector<uint8_t> TrueFile(uint32_t width, uint32_t height, uint32_t dataRows,
                              uint32_t bytesPerLine = 0) {
    XWDHEADER h = TrueColorHeader(width, height);
    if (bytesPerLine != 0)
        h.bytes_per_line = bytesPerLine;
    std::vector<uint8_t> tail(size_t{h.bytes_per_line} * dataRows, 0x5A);
    return XwdFile(h, tail);
}

// The rows= of every band, in order.
std::vector<int> BandRows(const std::vector<std::string> &bands) {
    std::vector<int> rows;
    for (const std::string &line : bands) {
        const size_t at = line.find(" rows=");
        // The 6 steps over " rows=" and atoi stops at the space after the number. A line without
        // the field gives -1 instead of being dropped, so the result keeps one element per band
        // and a comparison shows the mismatch.
        rows.push_back(at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 6));
    }
    return rows;
}

// Gives the tests below the suite name Import; all set-up and helpers come from the harness.
class Import : public ImportHarness {};

TEST_F(Import, DrawsThePictureInTheOrderOfTheContract) {
    ASSERT_EQ(ImportBytes(PseudoFile(4, 3, 3)), kOk);
    const std::vector<std::string> expected = {
        "HostTexts",
        "OpenDevice",
        "ActivateDevice",
        "VdcType 0",
        "BeginPicture PICTURE 1",
        "VdcExtent",
        "ScalingMode 1",
        "DeviceViewport",
        "BeginPictureBody",
        "ColorTable start=0 count=2 0,0,0 255,255,255",
        "BeginRaster cols=4 rows=3 prec=-8 direct=0 one=1 mode=3 zero=0",
        "RasterRows cols=4 rows=3 prec=-8 one=1",
        "EndRaster",
        "EndPicture",
        "DeactivateDevice",
        "CloseDevice",
        "CloseInstance"};
    // Each expected text is a prefix, and its first log line must lie after the line found for the
    // call before it. A missing call gives -1, which cannot be greater than last and so fails too.
    // Further calls between the expected ones are allowed.
    int last = -1;
    for (const std::string &call : expected) {
        const int at = IndexOf(call);
        EXPECT_GT(at, last) << call << " missing or out of order in\n" << driver->log();
        // Keeping the larger index means that one missing call does not reset the position, so the
        // calls after it are still held to the order.
        last = std::max(last, at);
    }
    // The loop matched just the start of this line; here the rest of it is compared as well.
    EXPECT_EQ(Calls("ScalingMode")[0], "ScalingMode 1 0.264583,0.264583");
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(Import, ExtentTakesTheLow16BitsOfTheWindowSize) {
    // The window is given a size unlike the 2 x 1 picture, which shows that the extent comes from
    // the window fields. 70000 - 65536 = 4464, while the height of 3 fits in 16 bits and passes
    // unchanged.
    XWDHEADER h = PseudoColorHeader(2, 1);
    h.window_width = 70000;
    h.window_height = 3;
    ASSERT_EQ(ImportBytes(XwdFile(h, {0, 0})), kOk);
    EXPECT_EQ(Calls("VdcExtent").at(0), "VdcExtent 0x0,0x0,0x1170,0x3"); // 4464 = 0x1170
}

struct BandCase {
    const char *what;
    std::vector<uint8_t> file;
    // The row count expected in each RasterRows call, in order; empty when no band may be sent.
    std::vector<int> rows;
};

// The expected rows agree with 32512 bytes of stored lines per band, rounded down to whole lines
// but at least one: 32512 / 640 = 50, 32512 / 8 = 4064, 32512 / 2560 = 12, 32512 / 4000 = 8. The
// last band takes what is left, such as 480 - 9 * 50 = 30.
TEST_F(Import, BandsFollowTheBandArithmetic) {
    XWDHEADER bits = PseudoColorHeader(33, 5000);
    bits.pixmap_depth = bits.bits_per_pixel = 1;
    // 33 pixels of one bit need 5 bytes, so 3 of the 8 are padding. The band size follows the
    // stored line, padding included.
    bits.bytes_per_line = 8;
    XWDHEADER wide = PseudoColorHeader(32767, 2);
    // 40000 bytes are more than one band holds, which is the case where the division gives 0 and
    // one line per band must still go out.
    wide.bytes_per_line = 40000;
    const BandCase cases[] = {
        {"640 x 480, 8 bits", PseudoFile(640, 480, 480), {50, 50, 50, 50, 50, 50, 50, 50, 50, 30}},
        {"1 bit, 33 wide", XwdFile(bits, std::vector<uint8_t>(8 * 5000)), {4064, 936}},
        {"a stored line longer than a band", XwdFile(wide, std::vector<uint8_t>(80000)), {1, 1}},
        {"true colour 640 x 480", TrueFile(640, 480, 480), std::vector<int>(40, 12)},
        {"true colour, 100 rows of 4000 bytes",
         TrueFile(1000, 100, 100),
         {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 4}},
        {"no rows", PseudoFile(640, 0, 0), {}},
    };
    for (const BandCase &c : cases) {
        // The counts below are those of a single import, so the driver's log and host.calls have
        // to start empty for every case.
        ASSERT_EQ(ImportBytes(c.file), kOk) << c.what;
        EXPECT_EQ(BandRows(Calls("RasterRows")), c.rows) << c.what;
        // This holds for the picture without rows as well: its raster is begun and ended although
        // no band goes between and no poll is made.
        EXPECT_EQ(Count("BeginRaster"), 1) << c.what;
        EXPECT_EQ(Count("EndRaster"), 1) << c.what;
        // One progress poll per band.
        const auto polls = std::count_if(host.calls.begin(), host.calls.end(),
                                         [](const auto &k) { return k.kind == 0 && k.code == 0; });
        EXPECT_EQ(polls, static_cast<long>(c.rows.size())) << c.what;
    }
}

TEST_F(Import, TrueColorGoesOutAsRgbRows) {
    // Stored pixels take 4 bytes, but the raster is announced with 24 bits and direct colour. Such
    // rows carry their own colours, so a colour table must not be sent.
    ASSERT_EQ(ImportBytes(TrueFile(5, 2, 2)), kOk);
    EXPECT_EQ(Calls("BeginRaster").at(0),
              "BeginRaster cols=5 rows=2 prec=-24 direct=1 one=1 mode=3 zero=0");
    EXPECT_EQ(Count("ColorTable"), 0);
}

// A cancel during the third band: the picture, the device and the driver
// are still closed.
TEST_F(Import, CancelDuringTheRasterStillClosesEverything) {
    struct CancelCase {
        const char *what;
        std::vector<uint8_t> file;
        // How many EndRaster calls a cancelled import makes: the indexed path ends its raster even
        // then, the true-colour path does not.
        int endRaster;
    };
    const CancelCase cases[] = {
        {"indexed", PseudoFile(640, 480, 480), 1},
        {"true colour (its raster ends only after the last band)", TrueFile(640, 480, 480), 0},
    };
    for (const CancelCase &c : cases) {
        // Answers: progress range, two bands go on, the third asks to stop
        // and confirms.
        host.answers = {0, 0, 0, 1, 1};
        EXPECT_EQ(ImportBytes(c.file), kCancelled) << c.what;
        // The third band has already reached the driver when the cancel takes effect, so it
        // counts.
        EXPECT_EQ(Count("RasterRows"), 3) << c.what;
        EXPECT_EQ(Count("EndRaster"), c.endRaster) << c.what;
        // With EndPicture missing its index would be -1 and the check would fail, so this tests
        // both that the call was made and that it followed the raster.
        EXPECT_GT(IndexOf("EndPicture"), IndexOf("RasterRows")) << c.what;
        EXPECT_EQ(Count("CloseDevice"), 1) << c.what;
        EXPECT_EQ(Count("CloseInstance"), 1) << c.what;
        EXPECT_TRUE(host.errors().empty()) << c.what << ": a cancel is not reported";
        EXPECT_EQ(driver->openInstances(), 0);
    }
}

struct StatusCase {
    const char *what;
    std::vector<uint8_t> file;
    TESTDRIVERCONFIG config;
    int32_t status;
    // The codes the host was told, in order. They can differ from the returned status: a file that
    // ends early returns kFailed and reports nothing by itself.
    std::vector<intptr_t> reported;
    // False where the header is refused, since that happens before the driver is opened.
    bool driverLoaded;
    // Counts the RasterRows calls made, including the one that was cut short or that the driver
    // refused.
    int bands;
    const char *reason = ""; // the thread's reason afterwards, as the host saw it first
};

// Each case breaks the import at another stage. The earliest failure gives the returned status and
// the reason, while a later one, such as a failing close, may still be reported to the host.
TEST_F(Import, TheFirstFailureDecidesTheStatus) {
    XWDHEADER v6 = PseudoColorHeader(4, 3);
    v6.file_version = 6;
    XWDHEADER shortMap = PseudoColorHeader(4, 3);
    // No entry is stored at all, so reading stops at entry 0 of the 300.
    shortMap.ncolors = 300; // entries beyond the data
    shortMap.colormap_entries = 300;
    XWDHEADER farMap = TrueColorHeader(1, 1);
    std::vector<uint8_t> farFile = XwdFile(farMap, std::vector<uint8_t>(64, 0));
    // The header's numbers are big-endian and header_size comes first, so bytes 0 to 3 turn from
    // 00 00 00 64 into 00 00 10 64, which is 4196.
    farFile[2] = 0x10; // header_size 0x1064, far beyond the 164 bytes
    XWDHEADER trueMap = TrueColorHeader(1, 1);
    // True colour has no use for these entries, yet they lie before the raster and have to be
    // passed over, so a map that is cut short still fails the import.
    trueMap.ncolors = trueMap.colormap_entries = 256; // 3072 bytes promised, 100 stored
    TESTDRIVERCONFIG refuse{};
    refuse.openStatus = DRV_ERR_CREATE; // 302 -> 14
    TESTDRIVERCONFIG closeFails{};
    closeFails.closeStatus = DRV_ERR_WRITE; // 301 -> 23
    TESTDRIVERCONFIG badBand{};
    // The error is raised after the RasterRows call, which is why the log shows one band for this
    // case and none after it.
    badBand.errorAfterSlot = DRV_RASTER_ROWS;
    badBand.error = ERRREC{DRV_ERR_GEOMETRY, 107}; // 304 -> 19

    std::vector<uint8_t> sixty = PseudoFile(4, 3, 3);
    // The whole file has 100 + 24 + 12 = 136 bytes; 60 leave it ending inside the header.
    sixty.resize(60);
    // The band counts of the cut-short files follow from the band sizes: 260 rows are five bands
    // of 50 and a sixth with 10, and 30 true-colour rows are two bands of 12 and a third with 6.
    // The band in which the data ends is still sent. The true-colour file has 100 + 30 * 2560 =
    // 76900 bytes.
    const StatusCase cases[] = {
        {"a complete picture", PseudoFile(640, 480, 480), {}, kOk, {}, true, 10},
        {"60 bytes",
         sixty,
         {},
         kUnreadable,
         {kUnreadable},
         false,
         0,
         "the file's 60 bytes are too few for the 100-byte XWD header"},
        {"file version 6",
         XwdFile(v6, std::vector<uint8_t>(12)),
         {},
         kRefused,
         {kRefused},
         false,
         0,
         "file_version 6 is not 7"},
        {"the colour map runs out: no raster",
         XwdFile(shortMap, {}),
         {},
         kFailed,
         {},
         true,
         0,
         "the file ends inside its colour map, at entry 0 of 300"},
        {"a colour map said to start beyond the data",
         farFile,
         {},
         kRefused,
         {kRefused},
         false,
         0,
         "header_size 4196 is beyond the end of the file"},
        {"a true-colour colour map cut short: no raster",
         XwdFile(trueMap, std::vector<uint8_t>(100, 0)),
         {},
         kFailed,
         {},
         true,
         0,
         "the file ends inside its colour map of 256 entries"},
        {"indexed raster cut short in its sixth band",
         PseudoFile(640, 480, 260),
         {},
         kFailed,
         {},
         true,
         6,
         "the file ends inside the raster, after 166524 bytes"},
        {"true-colour raster cut short in its third band",
         TrueFile(640, 480, 30),
         {},
         kFailed,
         {},
         true,
         3,
         "the file ends inside the raster, after 76900 bytes"},
        {"a cut-short raster wins over the close",
         PseudoFile(640, 480, 260),
         closeFails,
         kFailed,
         {23},
         true,
         6,
         "the file ends inside the raster, after 166524 bytes"},
        {"the close fails after a complete picture",
         PseudoFile(4, 3, 3),
         closeFails,
         23,
         {23},
         true,
         1,
         "writing the output failed"},
        {"the device refuses to open",
         PseudoFile(4, 3, 3),
         refuse,
         14,
         {14},
         true,
         0,
         "the output could not be created"},
        {"the driver fails a band",
         PseudoFile(640, 480, 480),
         badBand,
         19,
         {19},
         true,
         1,
         "the output driver refused the raster's geometry"},
    };
    for (const StatusCase &c : cases) {
        EXPECT_EQ(ImportBytes(c.file, c.config), c.status) << c.what;
        EXPECT_EQ(host.errors(), c.reported) << c.what;
        EXPECT_EQ(Count("C_OpenCGI"), c.driverLoaded ? 1 : 0) << c.what;
        // A loaded driver is closed exactly once whatever went wrong, even when its device refused
        // to open.
        EXPECT_EQ(Count("CloseInstance"), c.driverLoaded ? 1 : 0) << c.what;
        EXPECT_EQ(Count("RasterRows"), c.bands) << c.what;
        // 14 is the refused open: no picture was begun, so none may be ended. Every other case
        // with a loaded driver ends its picture, including those that sent no raster.
        EXPECT_EQ(Count("EndPicture"), c.driverLoaded && c.status != 14 ? 1 : 0) << c.what;
        EXPECT_EQ(driver->openInstances(), 0) << c.what;
        const KUVETREASON reason = Reason();
        EXPECT_STREQ(reason.szText, c.reason) << c.what;
        EXPECT_EQ(reason.nReason == KUVET_REASON_NONE, c.status == kOk) << c.what;
        // Some failures report nothing and leave this list empty. Where the raster is cut short
        // and the close fails too, the host is told 23 but already sees the raster's reason at
        // that moment.
        if (!host.errorReasons.empty()) {
            EXPECT_EQ(host.errorReasons.front(), c.reason) << c.what;
        }
        host.calls.clear();
        // Without this, front() would go on answering with the reason of an earlier case.
        host.errorReasons.clear();
    }
}

struct ColorMapCase {
    const char *what;
    std::vector<uint8_t> file;
    // The whole log line is compared, so the count and every colour must match.
    std::string table; // the ColorTable call, or "" for none
};

TEST_F(Import, TheColourMapHoldsNcolorsEntriesAndTheTableEveryDeclaredSlot) {
    // netpbm: 2 entries stored under colormap_entries 4; the raster follows them.
    XWDHEADER netpbm = PseudoColorHeader(2, 1);
    // Two entries of 12 bytes lie before the raster. A reader that went by colormap_entries would
    // take 48 bytes and swallow the pixels.
    netpbm.ncolors = 2;
    netpbm.colormap_entries = 4;
    std::vector<uint8_t> tail;
    // An entry goes to the slot its pixel value names, not to its place in the file: the first one
    // stored fills slot 3. Components have 16 bits and the table takes the high byte, so 0xFFFF,
    // 0x8000, 0x0100 become 255, 128, 1.
    PutColorEntry(&tail, 3, 0xFFFF, 0x8000, 0x0100);
    // Green and blue keep the 0 of an unset slot, and 0x1234 gives 0x12 = 18, hence 18,0,0 in the
    // expected table.
    PutColorEntry(&tail, 1, 0x1234, 0x5678, 0x9ABC, 4); // red only
    tail.insert(tail.end(), {3, 1});
    // Pixels beyond the table are skipped, the later of two entries wins,
    // entries with flags and pad 0 set all three components.
    XWDHEADER odd = PseudoColorHeader(1, 1);
    odd.ncolors = 4;
    // Here the two counts are the other way round. The table again has 4 slots, the larger of the
    // two numbers, and the slots that no entry names stay black.
    odd.colormap_entries = 2;
    std::vector<uint8_t> oddTail;
    PutColorEntry(&oddTail, 0, 0x1000, 0x1000, 0x1000);
    // Slot 7 lies outside the four slots, so this entry is read and dropped.
    PutColorEntry(&oddTail, 7, 0xFFFF, 0xFFFF, 0xFFFF);
    // Replaces the first entry for slot 0: 0x20, 0x30, 0x40 are the 32,48,64 of the expected
    // table.
    PutColorEntry(&oddTail, 0, 0x2000, 0x3000, 0x4000, 0, 0);
    // Flag 1 sets blue alone, so slot 1 becomes 0,0,255 although all three components are stored.
    PutColorEntry(&oddTail, 1, 0xFFFF, 0xFFFF, 0xFFFF, 1);
    oddTail.push_back(0);
    // StaticGray without a colour map: 0 white and 1 black at depth 1 (what
    // ffmpeg -pix_fmt monow writes, and what netpbm and ffmpeg read), the
    // grey ramp from black when deeper.
    XWDHEADER grey = PseudoColorHeader(8, 1);
    grey.visual_class = xwd::kStaticGray;
    grey.pixmap_depth = grey.bits_per_pixel = 1;
    grey.bytes_per_line = 1;
    XWDHEADER grey2 = grey;
    // The ramp has 2^2 = 4 steps of 255 / 3 = 85. It follows the depth; the 4 bits per pixel would
    // give 16 entries.
    grey2.pixmap_depth = 2;
    grey2.bits_per_pixel = 4;
    grey2.bytes_per_line = 4;
    // True colour: the entries are skipped, no table is sent.
    XWDHEADER truecolor = TrueColorHeader(1, 1);
    truecolor.ncolors = truecolor.colormap_entries = 256;
    // 256 entries of 12 bytes, then the 4 bytes of the single pixel.
    std::vector<uint8_t> trueTail(256 * 12 + 4, 0);

    const ColorMapCase cases[] = {
        {"ncolors under colormap_entries", XwdFile(netpbm, tail),
         "ColorTable start=0 count=4 0,0,0 18,0,0 0,0,0 255,128,1"},
        {"odd entries", XwdFile(odd, oddTail),
         "ColorTable start=0 count=4 32,48,64 0,0,255 0,0,0 0,0,0"},
        {"1-bit StaticGray without colour map", XwdFile(grey, {0x55}),
         "ColorTable start=0 count=2 255,255,255 0,0,0"},
        {"2-bit StaticGray without colour map", XwdFile(grey2, {0x01, 0x23, 0, 0}),
         "ColorTable start=0 count=4 0,0,0 85,85,85 170,170,170 255,255,255"},
        {"no colour map", XwdFile(PseudoColorHeader(1, 1), {0}), "ColorTable start=0 count=0"},
        {"true colour", XwdFile(truecolor, trueTail), ""},
    };
    for (const ColorMapCase &c : cases) {
        EXPECT_EQ(ImportBytes(c.file), kOk) << c.what;
        const std::vector<std::string> tables = Calls("ColorTable");
        // No ColorTable line counts as "", which is what the true-colour case expects. A
        // PseudoColor file without a map does send a table, with count=0.
        EXPECT_EQ(tables.empty() ? "" : tables[0], c.table) << c.what;
        EXPECT_EQ(Count("RasterRows"), 1) << c.what;
    }
    // GrayScale, read with the extended formats, the same.
    XWDHEADER grayScale = grey;
    grayScale.visual_class = xwd::kGrayScale;
    SetExtended(true);
    EXPECT_EQ(ImportBytes(XwdFile(grayScale, {0x55})), kOk);
    EXPECT_EQ(Calls("ColorTable"),
              std::vector<std::string>{"ColorTable start=0 count=2 255,255,255 0,0,0"});
}

// The failed open ends the import before the driver is touched, and the system's error number and
// its message are kept in the reason.
TEST_F(Import, AFileThatDoesNotExistIsReportedOnce) {
    EXPECT_EQ(ImportPath(std::string(KUVET_TEST_WORK_DIR) + "/no-such-file.xwd"), kNotOpened);
    EXPECT_EQ(host.errors(), std::vector<intptr_t>{kNotOpened});
    EXPECT_EQ(Count("C_OpenCGI"), 0);
    const KUVETREASON reason = Reason();
    EXPECT_EQ(reason.nReason, KUVET_REASON_INPUT_NOT_OPENED);
    EXPECT_EQ(reason.nErrno, ENOENT);
    EXPECT_STREQ(reason.szText, "the input cannot be opened: No such file or directory");
    // The next call that succeeds leaves no reason behind.
    ASSERT_EQ(ImportBytes(PseudoFile(4, 3, 3)), kOk);
    EXPECT_EQ(Reason().nReason, KUVET_REASON_NONE);
    EXPECT_STREQ(Reason().szText, "");
}

TEST_F(Import, ReadsTheHostsMemoryBlockWhenNoPathIsGiven) {
    ASSERT_EQ(ImportMemory(PseudoFile(4, 3, 3)), kOk);
    // Three rows of 4 bytes fit one band, the same result as from a file.
    EXPECT_EQ(BandRows(Calls("RasterRows")), std::vector<int>{3});
}

// Rows padded beyond the band buffer are read up to their pixels and the
// rest is skipped: after the last row that skip ends exactly at the end of
// the data, a position a memory stream does not seek to by itself.
TEST_F(Import, PaddingThatEndsTheFileIsSkippedFromMemoryToo) {
    // Each line has 16 bytes of pixels and 39984 of padding. The file ends with padding, so the
    // last skip leads to offset 100 + 2 * 40000 = 80100, which is its size.
    const std::vector<uint8_t> file = TrueFile(4, 2, 2, 40000);
    ASSERT_EQ(ImportBytes(file), kOk);
    // Copied before the second import, whose calls are then compared with these.
    const std::vector<std::string> fromPath = Calls("RasterRows");
    ASSERT_EQ(ImportMemory(file), kOk);
    EXPECT_EQ(Calls("RasterRows"), fromPath);
}

// A host I/O procedure serving one file's bytes (operations 1 open, 2 read,
// 4 seek, 5 close).
struct HostFile {
    std::vector<uint8_t> bytes;
    // The offset that reads and seeks share; an open sets it back to 0.
    int32_t position = 0;
    std::vector<std::string> opened;
};

// On open, first is the value set as dwIOSource; afterwards it is what the open returned. Open
// hands the same pointer back, so one cast serves every operation and no global state is needed.
intptr_t HostIO(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
    if (op == 1) {
        auto *file = reinterpret_cast<HostFile *>(first);
        // A null path is noted as "(null)" so that it can be told from an empty one.
        file->opened.push_back(a != 0 ? reinterpret_cast<const char *>(a) : "(null)");
        file->position = 0;
        return first;
    }
    auto *file = reinterpret_cast<HostFile *>(first);
    const auto size = static_cast<int32_t>(file->bytes.size());
    switch (op) {
    case 2: {
        // At the end of the data this is 0, which tells the reader that nothing is left.
        const int32_t n = std::min(static_cast<int32_t>(b), size - file->position);
        std::copy_n(file->bytes.begin() + file->position, n, reinterpret_cast<uint8_t *>(a));
        file->position += n;
        return n;
    }
    case 4: {
        // The offset is passed by address, and b is the origin: 0 the start, 1 the current
        // position, anything else the end.
        const int32_t offset = *reinterpret_cast<const int32_t *>(a);
        const int32_t base = b == 0 ? 0 : b == 1 ? file->position : size;
        // A target outside the data is refused and the position stays where it was. The end itself
        // is allowed.
        if (base + offset < 0 || base + offset > size)
            return -1;
        file->position = base + offset;
        return file->position;
    }
    default:
        return 0;
    }
}

TEST_F(Import, TheHostsProcedureGetsThePathEvenWhenItIsEmpty) {
    HostFile file;
    file.bytes = PseudoFile(4, 3, 3);
    // Installs HostIO in the setup block, which makes the import read through it.
    Symbol<int32_t(uintptr_t, int32_t, int32_t, intptr_t, intptr_t, intptr_t)>("xEscapeSetup")(
        setup, 81, 4, reinterpret_cast<intptr_t>(&HostIO), 0, 0);
    interpret.dwIOSource = reinterpret_cast<intptr_t>(&file);
    host.status.hFileData = 12345; // not looked at: no memory block behind it
    // An empty path would otherwise select the host's memory block. With a procedure installed,
    // the procedure is called instead and receives the empty string.
    EXPECT_EQ(ImportPath(""), kOk);
    host.status.hFileData = 0;
    EXPECT_EQ(file.opened, std::vector<std::string>{""});
    EXPECT_EQ(BandRows(Calls("RasterRows")), std::vector<int>{3});
}

TEST_F(Import, NoDriverToBeFoundIsReportedAfterTheHeader) {
    namespace fs = std::filesystem;
    // The folder holds a copy of the library and no driver beside it. The process id keeps test
    // processes that run at the same time apart.
    const fs::path lonely = fs::path(KUVET_TEST_WORK_DIR) / ("lonely-" + std::to_string(getpid()));
    fs::create_directories(lonely);
    fs::copy_file(std::string(KUVET_TEST_DRIVER_FOLDER) + "/libkuvet.so", lonely / "libkuvet.so",
                  fs::copy_options::overwrite_existing);
    // The other two places searched for a driver are closed off as well, so it cannot be found by
    // way of the environment.
    kv::test::ScopedEnv path("PATH", "/nonexistent");
    kv::test::ScopedEnv libraries("LD_LIBRARY_PATH", nullptr);
    // Loading the copy from its own path gives a second library beside the fixture's, and
    // RTLD_LOCAL keeps its symbols to itself. Everything below has to go through alone, not
    // through Symbol().
    void *alone = dlopen((lonely / "libkuvet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(alone, nullptr) << dlerror();
    LIBRECORD record{};
    reinterpret_cast<void (*)(LIBRECORD *)>(dlsym(alone, "fltLoadPointers"))(&record);
    uintptr_t block = 0;
    // CreateSetup is taken from the export table that fltLoadPointers filled in. The block it
    // makes belongs to this copy of the library.
    for (int i = 0; i < record.nExports; ++i)
        if (std::string(record.pExports[i].name) == "CreateSetup")
            block = reinterpret_cast<uintptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t)>(
                record.pExports[i].address)(0, 0, 0, 0);
    INTERPRETSTRUCT lone{};
    lone.hSetup = block;
    lone.lpHostStatus = &host.status;
    const std::vector<uint8_t> file = PseudoFile(4, 3, 3);
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the import opens it.
    std::ofstream(workFile, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()),
               static_cast<std::streamsize>(file.size()));
    using ImportFn = int32_t(intptr_t, const char *, const char *, const char *, INTERPRETSTRUCT *);
    auto *import = reinterpret_cast<ImportFn *>(dlsym(alone, "ImportFile"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(import(0, "ppm", "out.ppm", workFile.c_str(), &lone), kNoDriver);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("error: unable to find filter: vordel.flt"), std::string::npos)
        << printed;
    EXPECT_EQ(host.errors(), std::vector<intptr_t>{kNoDriver});
    // 27 is also "out of memory": the reason tells which.
    KUVETREASON reason{};
    EXPECT_EQ(reinterpret_cast<int32_t (*)(KUVETREASON *)>(dlsym(alone, "GetLastReason"))(&reason),
              KUVET_REASON_NO_DRIVER);
    EXPECT_EQ(reason.nStatus, kNoDriver);
    EXPECT_STREQ(reason.szText, "the output driver vordel.flt is neither beside the filter nor in "
                                "LD_LIBRARY_PATH or PATH");
    // The block is freed by the library that made it, and before dlclose, after which no address
    // taken from alone may be called.
    reinterpret_cast<uintptr_t (*)(uintptr_t)>(dlsym(alone, "GlobalFree"))(block);
    dlclose(alone);
    fs::remove_all(lonely);
}

TEST_F(Import, ExtendedFormatsAreReadOnlyWithOption83) {
    XWDHEADER h = TrueColorHeader(2, 2);
    h.visual_class = xwd::kDirectColor;
    // Two rows of two 4-byte pixels and no colour map, so the visual class alone decides whether
    // the file is read.
    const std::vector<uint8_t> file = XwdFile(h, std::vector<uint8_t>(16, 0x7F));
    EXPECT_EQ(ImportBytes(file), kRefused);
    EXPECT_EQ(Count("C_OpenCGI"), 0);
    EXPECT_EQ(Reason().nReason, KUVET_REASON_HEADER_EXTENDED);
    EXPECT_STREQ(Reason().szText,
                 "DirectColor (visual class 5) is read only with the extended formats option");
    SetExtended(true);
    EXPECT_EQ(ImportBytes(file), kOk);
    EXPECT_EQ(Count("BeginRaster cols=2 rows=2 prec=-24 direct=1"), 1);
    // Switching the option off brings the refusal back: a successful import does not leave it on.
    SetExtended(false);
    EXPECT_EQ(ImportBytes(file), kRefused);
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

// A host's I/O procedure over bytes in memory that notes every call.
struct CountedFile {
    std::vector<uint8_t> bytes;
    int32_t position = 0;
    // Every operation code in the order received, refused seeks included.
    std::vector<int32_t> operations;
    int endSeeks = 0;     // the file's length asked
    int32_t furthest = 0; // the furthest a read or a seek (but to the end) reached
    int backSeeks = 0;    // seeks (but to the end) that landed before that
    // When false, each seek returns -1, like a host that can just read forward.
    bool seeks = true;
};

intptr_t CountedIO(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
    auto *file = reinterpret_cast<CountedFile *>(first);
    file->operations.push_back(op);
    const auto size = static_cast<int32_t>(file->bytes.size());
    switch (op) {
    case 1:
        return first;
    case 2: {
        // Seeks are not limited to the data here, so the position may lie past the end and the
        // difference be negative. The outer max turns that into an empty read.
        const int32_t n = std::max(0, std::min(static_cast<int32_t>(b), size - file->position));
        std::memcpy(reinterpret_cast<void *>(a), file->bytes.data() + file->position, n);
        file->position += n;
        file->furthest = std::max(file->furthest, file->position);
        return n;
    }
    case 4: {
        if (!file->seeks)
            return -1;
        const int32_t offset = *reinterpret_cast<const int32_t *>(a);
        file->endSeeks += b == 2 ? 1 : 0;
        file->position = (b == 2 ? size : b == 1 ? file->position : 0) + offset;
        // A seek to the end, made to learn the length, is left out. It would push furthest to the
        // file's size, and the return to the raster would then count as going back.
        if (b != 2) {
            file->backSeeks += file->position < file->furthest ? 1 : 0;
            file->furthest = std::max(file->furthest, file->position);
        }
        return file->position;
    }
    default:
        return 0;
    }
}

// The reasons for a short header and a short raster come from what the
// reads delivered and the size measured before the raster: a host's
// procedure sees no seek it would not see otherwise.
TEST_F(Import, ShortInputsAreExplainedWithoutAskingTheHostAgain) {
    CountedFile file;
    // Runs one import through CountedIO with the counters this test reads set to zero, then takes
    // the procedure and the source out again.
    auto importThrough = [&](CountedFile &f) {
        // The open operation of CountedIO does not rewind, so the position is reset by hand.
        f.position = 0;
        f.operations.clear();
        f.endSeeks = 0;
        Symbol<int32_t(uintptr_t, int32_t, int32_t, intptr_t, intptr_t, intptr_t)>("xEscapeSetup")(
            setup, 81, 4, reinterpret_cast<intptr_t>(&CountedIO), 0, 0);
        interpret.dwIOSource = reinterpret_cast<intptr_t>(&f);
        const int32_t status = ImportPath("");
        Symbol<int32_t(uintptr_t, int32_t, int32_t, intptr_t, intptr_t, intptr_t)>("xEscapeSetup")(
            setup, 81, 4, 0, 0, 0);
        interpret.dwIOSource = 0;
        return status;
    };
    // A short header: open, reads, close; a procedure that cannot seek is
    // fine.
    file.bytes = PseudoFile(64, 48, 48);
    file.bytes.resize(60);
    file.seeks = false;
    EXPECT_EQ(importThrough(file), kUnreadable);
    EXPECT_STREQ(Reason().szText, "the file's 60 bytes are too few for the 100-byte XWD header");
    // Operation 4 must not appear: the 60 bytes named in the reason are counted from the reads,
    // not measured by a seek.
    for (const int32_t op : file.operations)
        EXPECT_TRUE(op == 1 || op == 2 || op == 5) << "operation " << op;

    // A short raster: the file's size was measured once before the raster.
    file.bytes = PseudoFile(640, 480, 260);
    file.seeks = true;
    EXPECT_EQ(importThrough(file), kFailed);
    EXPECT_EQ(std::string(Reason().szText), "the file ends inside the raster, after " +
                                                std::to_string(file.bytes.size()) + " bytes");
    EXPECT_EQ(file.endSeeks, 1) << "the length is asked once, before the raster";
}

// A direct-colour picture's colour map is read once, on the way to the
// raster: no seek goes back to it; a map cut short inside an entry is
// still refused with its sentence.
TEST_F(Import, DirectColorMapIsReadOnceInFileOrder) {
    // The complete file is 100 header bytes, two entries of 12 bytes and two pixels of 4.
    XWDHEADER h = TrueColorHeader(2, 1);
    h.visual_class = xwd::kDirectColor;
    h.ncolors = h.colormap_entries = 2;
    std::vector<uint8_t> tail;
    PutColorEntry(&tail, 0, 0x1111, 0x2222, 0x3333);
    PutColorEntry(&tail, 0x010101, 0xAAAA, 0xBBBB, 0xCCCC);
    for (uint32_t pixel : {0x000000u, 0x010001u})
        PutBe32(&tail, pixel);
    CountedFile file;
    file.bytes = XwdFile(h, tail);
    Symbol<int32_t(uintptr_t, int32_t, int32_t, intptr_t, intptr_t, intptr_t)>("xEscapeSetup")(
        setup, 81, 4, reinterpret_cast<intptr_t>(&CountedIO), 0, 0);
    interpret.dwIOSource = reinterpret_cast<intptr_t>(&file);
    SetExtended(true);
    EXPECT_EQ(ImportPath(""), kOk);
    EXPECT_EQ(file.backSeeks, 0) << "nothing is read twice";

    // 100 + 12 + 5 = 117 bytes: the first entry is whole and the second has 5 of its 12 bytes.
    file.bytes.resize(h.header_size + 12 + 5); // inside the second entry
    file.position = 0;
    EXPECT_EQ(ImportPath(""), kFailed);
    EXPECT_STREQ(Reason().szText, "the file ends inside its colour map of 2 entries");
    // file ends with this test body, while the setup block and interpret belong to the fixture and
    // last until after it, so both references are removed here.
    Symbol<int32_t(uintptr_t, int32_t, int32_t, intptr_t, intptr_t, intptr_t)>("xEscapeSetup")(
        setup, 81, 4, 0, 0, 0);
    interpret.dwIOSource = 0;
}

} // namespace
} // namespace kv::test
