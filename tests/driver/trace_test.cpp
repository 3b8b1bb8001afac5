// The trace: one line per slot call, exactly as driver/TRACE.md gives it,
// so a test can compare a whole call sequence.
#include "driver/driver_harness.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdio.h>

using namespace drivertest;

namespace {

std::string hex8(uLong crc) {
    char text[16];
    snprintf(text, sizeof text, "%08lx", crc);
    return text;
}

// The documented CRCs: a band's rows, each its pixel bytes with the unused
// low bits of the last byte taken as 0; a colour table's red, green, blue.
std::string bandCrc(const Picture &p, int firstRow, int rows) {
    uLong crc = crc32(0, Z_NULL, 0);
    int usedBits = (p.columns * -p.precision) % 8;
    for (int r = firstRow; r < firstRow + rows; ++r) {
        std::vector<uint8_t> bytes(p.data.begin() + long(p.stride()) * r,
                                   p.data.begin() + long(p.stride()) * r + long(p.rowBytes()));
        if (usedBits)
            bytes.back() &= uint8_t(0xFF00 >> usedBits);
        crc = crc32(crc, bytes.data(), uInt(bytes.size()));
    }
    return hex8(crc);
}

std::string tableCrc(const Picture &p) {
    uLong crc = crc32(0, Z_NULL, 0);
    for (const COLORREC &c : p.table) {
        const uint8_t rgb[3] = {c.red, c.green, c.blue};
        crc = crc32(crc, rgb, 3);
    }
    return hex8(crc);
}

TEST(Trace, RecordsTheWholeCallSequenceOfAnImport) {
    std::string dir = freshDirectory("trace_import");
    std::string target = dir + "/calls.trace";
    Picture p = makeIndexed(5, 3, -4); // 20 bits a row: the last byte half used
    RenderResult result = render(target, "trace", p, {{2, 1}});
    ASSERT_EQ(result.open, 0);
    ASSERT_EQ(result.close, 0);
    const std::string none = "DrvInquireError one=1 -> none\n";
    std::string expected =
        "DrvHostTexts t1=\"host text 1\" t2=\"host text 2\" t3=\"host text 3\"\n"
        "DrvOpenDevice text1=\"" +
        target +
        "\" text2=\"trace\" zero=0 device=0 host=set"
        " -> status=0\n"
        "DrvActivateDevice text=\"" +
        target + "\"\n" + none +
        "DrvVdcType type=0\n"
        "DrvBeginPicture name=\"PICTURE 1\"\n" +
        none +
        "DrvVdcExtent rect=0,0,5,3\n"
        "DrvScalingMode mode=1 pair=0.26458333333333328,0.26458333333333328\n"
        "DrvDeviceViewport rect=0,0,5,3\n"
        "DrvBeginPictureBody\n" +
        none + "DrvColorTable start=2 count=10 crc=" + tableCrc(p) +
        "\n"
        "DrvBeginRaster P=0,3 Q=5,0 R=5,3 counts=5,3 precision=-4 direct=0 one=1 mode=3"
        " zero=0\n"
        "DrvRasterRows P=0,3 Q=5,1 R=5,3 counts=5,2 precision=-4 one=1 crc=" +
        bandCrc(p, 0, 2) + "\n" + none +
        "DrvRasterRows P=0,1 Q=5,0 R=5,1 counts=5,1 precision=-4 one=1 crc=" + bandCrc(p, 2, 1) +
        "\n" + none +
        "DrvEndRaster\n"
        "DrvEndPicture\n"
        "DrvDeactivateDevice\n" +
        none + "DrvCloseDevice\n";
    EXPECT_EQ(readFile(target), expected);
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"calls.trace"});
}

// Padding between rows and the unused bits of a row's last byte are not
// part of the picture, so they do not change the band's CRC.
TEST(Trace, BandCrcCoversPixelsOnly) {
    std::string dir = freshDirectory("trace_padding");
    Picture a = makeIndexed(13, 4, -1);
    Picture b = a;
    for (size_t i = 0; i < b.data.size(); ++i)
        if (i % b.stride() >= b.rowBytes() - 1)
            b.data[i] ^= i % b.stride() == b.rowBytes() - 1 ? 0x07 : 0xFF;
    ASSERT_NE(a.data, b.data);
    ASSERT_EQ(render(dir + "/t", "trace", a).close, 0);
    std::string traceA = readFile(dir + "/t");
    ASSERT_EQ(render(dir + "/t", "trace", b).close, 0);
    EXPECT_EQ(readFile(dir + "/t"), traceA);
    EXPECT_NE(traceA.find(" crc=" + bandCrc(a, 0, 4) + "\n"), std::string::npos);
}

// Texts are quoted with escapes; a refused open and the errors a call
// queued show on the lines of those calls; a trace whose picture failed is
// kept.
TEST(Trace, ShowsRefusalsErrorsAndEscapedTexts) {
    std::string dir = freshDirectory("trace_errors");
    std::string target = dir + "/t";
    Instance d;
    d.hostTexts("a\"b\\c\nd\xff", nullptr, "");
    EXPECT_EQ(d.open(target, "gif"), DRV_ERR_FORMAT);
    ASSERT_EQ(d.open(target, "trace"), 0);
    d.beginRaster(4, 2, -8, 0, 2);
    std::vector<uint8_t> rows(8, 1);
    d.rasterRows(4, 3, -8, 2, rows.data());
    ERRREC record{};
    EXPECT_TRUE(d.inquire(record));
    EXPECT_EQ(d.close(), 0);
    std::string expected =
        "DrvHostTexts t1=\"a\\\"b\\\\c\\x0ad\\xff\" t2=null t3=\"\"\n"
        "DrvOpenDevice text1=\"" +
        target +
        "\" text2=\"gif\" zero=0 device=0 host=set"
        " -> status=303\n"
        "DrvOpenDevice text1=\"" +
        target +
        "\" text2=\"trace\" zero=0 device=0 host=set"
        " -> status=0\n"
        "DrvBeginRaster P=0,2 Q=4,0 R=4,2 counts=4,2 precision=-8 direct=0 one=1 mode=3"
        " zero=0\n"
        "DrvRasterRows P=0,2 Q=4,-1 R=4,2 counts=4,3 precision=-8 one=1 error=304\n"
        "DrvInquireError one=1 -> code=304 function=107\n"
        "DrvCloseDevice\n";
    EXPECT_EQ(readFile(target), expected);
}

} // namespace
