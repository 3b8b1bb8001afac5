// Which headers the import refuses, strictly and with the extended formats.
#include "filter/header.h"
#include "port/last_reason.h"
#include "xwd/xwd_fixture.h"

#include <kuvet/status.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kv::test {
namespace {

using xwd::HeaderFault;
using xwd::XWDHEADER;

// One change to a good 640 x 480 PseudoColor header, and the fault expected from it in each mode.
// A case may edit single fields or replace the header whole, as the TrueColor cases do.
struct HeaderCase {
    const char *what;
    std::function<void(XWDHEADER &)> change;
    HeaderFault strict;   // without option 83
    HeaderFault extended; // with it
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name the failing
// case; without it the parameter would be printed as raw bytes, since it holds a std::function.
void PrintTo(const HeaderCase &c, std::ostream *os) {
    *os << c.what;
}

class HeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

// The check's verdict in the library's own words, for a failure's message.
std::string verdict(const XWDHEADER &h, bool extended) {
    // Runs the check again with the same mode, so that the message shows the fault that was found
    // and not just the number of an enumerator.
    const HeaderFault fault = xwd::validateHeader(h, extended);
    if (fault == HeaderFault::kAccepted)
        return "accepted";
    // The buffer has the size of the library's reason text, and its size goes along with it, so
    // the describing function knows its limit.
    char sentence[KUVET_REASON_TEXT];
    xwd::describeHeaderFault(fault, h, sentence, sizeof sentence);
    return sentence;
}

// Runs on validateHeader alone, which returns its verdict as a value. The wording and the thread's
// stored reason are left to the HeaderReason suite below.
TEST_P(HeaderCheck, RefusesWhatCannotBeRightAndAcceptsTheRest) {
    // The header is built anew for each parameter, so a change made by one case cannot reach the
    // next.
    XWDHEADER h = PseudoColorHeader(640, 480);
    GetParam().change(h);
    // Both modes judge the same changed header. EXPECT rather than ASSERT lets the extended check
    // run even when the strict one fails, and the verdict is worked out only for a failing
    // comparison.
    EXPECT_EQ(xwd::validateHeader(h, false), GetParam().strict) << verdict(h, false);
    EXPECT_EQ(xwd::validateHeader(h, true), GetParam().extended) << verdict(h, true);
}

const HeaderFault kOk = HeaderFault::kAccepted;

// clang-format off
const HeaderCase kHeaderCases[] = {
    {"8-bit PseudoColor", [](XWDHEADER &) {}, kOk, kOk},
    {"file version 6", [](XWDHEADER &h) { h.file_version = 6; },
     HeaderFault::kFileVersion, HeaderFault::kFileVersion},
    {"depth 24 TrueColor", [](XWDHEADER &h) { h = TrueColorHeader(640, 480); }, kOk, kOk},
    {"depth 16 TrueColor", [](XWDHEADER &h) {
         // The three masks split 16 bits as 5, 6 and 5: 0xF800, 0x7E0 and 0x1F. A row takes 640 x
         // 2 = 1280 bytes, so the layout is consistent and the depth alone decides: refused
         // strictly, accepted with the option.
         h = TrueColorHeader(640, 480); h.pixmap_depth = 16; h.bits_per_pixel = 16;
         h.bytes_per_line = 1280; h.red_mask = 0xF800; h.green_mask = 0x7E0; h.blue_mask = 0x1F; },
     HeaderFault::kDepth16or32, kOk},
    {"depth 32 TrueColor", [](XWDHEADER &h) { h = TrueColorHeader(640, 480); h.pixmap_depth = 32; },
     HeaderFault::kDepth16or32, kOk},
    {"depth 16 PseudoColor: no 16-bit indices", [](XWDHEADER &h) {
         // The row length again fits 16-bit pixels (640 x 2 = 1280), so once the option lifts the
         // depth limit, the indexed layout is what remains to be refused. The two modes therefore
         // name different faults for one header.
         h.pixmap_depth = 16; h.bits_per_pixel = 16; h.bytes_per_line = 1280; },
     HeaderFault::kDepth16or32, HeaderFault::kIndexedLayout},
    {"StaticGray", [](XWDHEADER &h) { h.visual_class = xwd::kStaticGray; }, kOk, kOk},
    {"GrayScale", [](XWDHEADER &h) { h.visual_class = xwd::kGrayScale; },
     HeaderFault::kVisualClass, kOk},
    {"DirectColor", [](XWDHEADER &h) { h = TrueColorHeader(640, 480); h.visual_class = 5; },
     HeaderFault::kVisualClass, kOk},
    {"visual class 6", [](XWDHEADER &h) { h.visual_class = 6; },
     HeaderFault::kVisualClass, HeaderFault::kVisualClass},
    {"header_size 99", [](XWDHEADER &h) { h.header_size = 99; },
     HeaderFault::kHeaderSize, HeaderFault::kHeaderSize},
    {"pixmap_format 3", [](XWDHEADER &h) { h.pixmap_format = 3; },
     HeaderFault::kPixmapFormat, HeaderFault::kPixmapFormat},
    {"depth 0", [](XWDHEADER &h) { h.pixmap_depth = 0; }, HeaderFault::kDepth, HeaderFault::kDepth},
    {"depth 33", [](XWDHEADER &h) { h.pixmap_depth = 33; h.pixmap_format = 1; h.bits_per_pixel = 1; },
     HeaderFault::kDepth, HeaderFault::kDepth},
    {"bits_per_pixel 0 (the planes rule would divide by it)", [](XWDHEADER &h) { h.bits_per_pixel = 0; },
     HeaderFault::kBitsPerPixel, HeaderFault::kBitsPerPixel},
    {"bits_per_pixel 3", [](XWDHEADER &h) { h.pixmap_depth = 3; h.bits_per_pixel = 3; },
     HeaderFault::kBitsPerPixel, HeaderFault::kBitsPerPixel},
    {"ZPixmap depth 8 in 4-bit pixels", [](XWDHEADER &h) { h.bits_per_pixel = 4; },
     HeaderFault::kBitsPerPixel, HeaderFault::kBitsPerPixel},
    {"depth 4 in 8-bit pixels (ffmpeg)", [](XWDHEADER &h) { h.pixmap_depth = 4; }, kOk, kOk},
    {"8-plane XY dump", [](XWDHEADER &h) {
         // In XY format a plane stores one bit per pixel, so a row of a plane is 640 / 8 = 80
         // bytes. The depth stays at the 8 of the starting header, which gives the eight planes.
         h.pixmap_format = xwd::kXYPixmap; h.bits_per_pixel = 1; h.bytes_per_line = 80; },
     kOk, kOk},
    {"bitmap_unit 64", [](XWDHEADER &h) { h.bitmap_unit = 64; },
     HeaderFault::kBitmapUnit, HeaderFault::kBitmapUnit},
    {"bitmap_pad 0", [](XWDHEADER &h) { h.bitmap_pad = 0; },
     HeaderFault::kBitmapPad, HeaderFault::kBitmapPad},
    {"byte_order 2 (a divide by zero in a real decoder)", [](XWDHEADER &h) { h.byte_order = 2; },
     HeaderFault::kByteOrder, HeaderFault::kByteOrder},
    {"bitmap_bit_order 2", [](XWDHEADER &h) { h.bitmap_bit_order = 2; },
     HeaderFault::kBitOrder, HeaderFault::kBitOrder},
    {"width 32768", [](XWDHEADER &h) { h.pixmap_width = 32768; h.bytes_per_line = 32768; },
     HeaderFault::kExtent, HeaderFault::kExtent},
    {"height 0x40000001", [](XWDHEADER &h) { h.pixmap_height = 0x40000001; },
     HeaderFault::kExtent, HeaderFault::kExtent},
    {"width 32767", [](XWDHEADER &h) { h.pixmap_width = 32767; h.bytes_per_line = 32767; }, kOk, kOk},
    {"bytes_per_line one short", [](XWDHEADER &h) { h.bytes_per_line = 639; },
     HeaderFault::kBytesPerLine, HeaderFault::kBytesPerLine},
    {"xoffset counts in the row", [](XWDHEADER &h) { h.xoffset = 1; },
     HeaderFault::kBytesPerLine, HeaderFault::kBytesPerLine},
    {"depth 8 in 32-bit pixels: bytes_per_line for 8", [](XWDHEADER &h) { h.bits_per_pixel = 32; },
     HeaderFault::kBytesPerLine, HeaderFault::kBytesPerLine},
    {"TrueColor with all masks 0", [](XWDHEADER &h) {
         // The masks are refused only when all three are 0; the case after this one clears just
         // the red mask and is accepted.
         h = TrueColorHeader(640, 480); h.red_mask = h.green_mask = h.blue_mask = 0; },
     HeaderFault::kMasks, HeaderFault::kMasks},
    {"TrueColor with one mask 0", [](XWDHEADER &h) { h = TrueColorHeader(640, 480); h.red_mask = 0; },
     kOk, kOk},
    {"PseudoColor depth 24 in 32-bit pixels", [](XWDHEADER &h) {
         // 640 x 4 = 2560 bytes is the right row length, so the fault comes from the pairing of
         // indexed pixels with depth 24 in 32-bit units.
         h.pixmap_depth = 24; h.bits_per_pixel = 32; h.bytes_per_line = 2560; },
     HeaderFault::kIndexedLayout, HeaderFault::kIndexedLayout},
    {"PseudoColor depth 24 in 24-bit pixels passes through", [](XWDHEADER &h) {
         // The same depth in 24-bit units, with rows of 640 x 3 = 1920 bytes, is accepted in both
         // modes: the unit size makes the difference, not the depth.
         h.pixmap_depth = 24; h.bits_per_pixel = 24; h.bytes_per_line = 1920; }, kOk, kOk},
    {"XY PseudoColor depth 12: no 12-bit indices", [](XWDHEADER &h) {
         // A bits_per_pixel of 1 is right for XY planes whatever the depth, and 80 bytes hold a
         // row of 640 bits. That leaves the twelve planes of an indexed picture as the ground for
         // refusal.
         h.pixmap_format = xwd::kXYPixmap; h.pixmap_depth = 12; h.bits_per_pixel = 1;
         h.bytes_per_line = 80; },
     HeaderFault::kIndexedLayout, HeaderFault::kIndexedLayout},
    {"32767 colour slots", [](XWDHEADER &h) { h.colormap_entries = 32767; }, kOk, kOk},
    {"32768 colour entries", [](XWDHEADER &h) { h.colormap_entries = 32768; },
     HeaderFault::kColorSlots, HeaderFault::kColorSlots},
    {"ncolors beyond the table", [](XWDHEADER &h) { h.ncolors = 0xFFFFFFFF; },
     HeaderFault::kColorSlots, HeaderFault::kColorSlots},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Xwd, HeaderCheck, ::testing::ValuesIn(kHeaderCases));

// Each fault the check names, and the sentence it leaves as the thread's
// reason: what was wrong, with the header's values.
struct ReasonCase {
    // The change is applied as in HeaderCase, but what is expected is the stored reason code and
    // its exact sentence. The code separates headers that the extended formats option would let in
    // from those refused for good.
    std::function<void(XWDHEADER &)> change;
    int32_t reason;
    const char *sentence;
};

// The cases carry no name of their own, so the expected sentence stands in for one in the test
// output.
void PrintTo(const ReasonCase &c, std::ostream *os) {
    *os << c.sentence;
}

class HeaderReason : public ::testing::TestWithParam<ReasonCase> {};

// Goes through checkHeader, which returns just -1 for a refusal and leaves the details in the
// thread's reason, where a host would look for them.
TEST_P(HeaderReason, SaysWhatIsWrongWithTheValues) {
    XWDHEADER h = PseudoColorHeader(640, 480);
    GetParam().change(h);
    // Cases run one after another on one thread, so an old reason is cleared first; otherwise a
    // check that stored nothing could pass on the sentence of an earlier case.
    kv::clearReason();
    EXPECT_EQ(xwd::checkHeader(0, &h, 0), -1);
    KUVETREASON reason{};
    // The return value is the reason code, while the status and the sentence arrive in the struct.
    // All three are compared, because they could disagree.
    EXPECT_EQ(GetLastReason(&reason), GetParam().reason);
    EXPECT_EQ(reason.nStatus, KUVET_STATUS_HEADER_REFUSED);
    // The comparison is exact, so any change of wording in the library, even of punctuation, has
    // to be made in the table below too.
    EXPECT_STREQ(reason.szText, GetParam().sentence);
}

// kExt goes with sentences that point to the extended formats option, kBad with faults that the
// option does not cure.
constexpr int32_t kExt = KUVET_REASON_HEADER_EXTENDED, kBad = KUVET_REASON_HEADER_REFUSED;

// clang-format off
const ReasonCase kReasonCases[] = {
    {[](XWDHEADER &h) { h.file_version = 6; }, kBad, "file_version 6 is not 7"},
    {[](XWDHEADER &h) {
         // The row length is set to 640 x 2 = 1280 along with the depth, so that no fault in the
         // layout competes with the sentence about 16-bit pixels.
         h = TrueColorHeader(640, 480); h.pixmap_depth = 16; h.bits_per_pixel = 16;
         h.bytes_per_line = 1280; },
     kExt, "16-bit pixels are read only with the extended formats option"},
    {[](XWDHEADER &h) { h = TrueColorHeader(640, 480); h.pixmap_depth = 32; },
     kExt, "32-bit pixels are read only with the extended formats option"},
    {[](XWDHEADER &h) { h.visual_class = xwd::kGrayScale; },
     kExt, "GrayScale (visual class 1) is read only with the extended formats option"},
    {[](XWDHEADER &h) { h.visual_class = 9; }, kBad, "visual class 9 is none of X11's 0 to 5"},
    {[](XWDHEADER &h) { h.header_size = 99; }, kBad, "header_size 99 is below 100"},
    {[](XWDHEADER &h) { h.pixmap_format = 3; }, kBad, "pixmap_format 3 is above 2"},
    {[](XWDHEADER &h) { h.pixmap_depth = 0; }, kBad, "pixmap_depth 0 is not 1 to 32"},
    {[](XWDHEADER &h) { h.pixmap_depth = 3; h.bits_per_pixel = 3; },
     kBad, "bits_per_pixel 3 is not 1, 4, 8, 16, 24 or 32"},
    {[](XWDHEADER &h) { h.bits_per_pixel = 4; },
     kBad, "bits_per_pixel 4 is below the depth 8 of a ZPixmap"},
    {[](XWDHEADER &h) { h.bitmap_unit = 64; }, kBad, "bitmap_unit 64 is not 8, 16 or 32"},
    {[](XWDHEADER &h) { h.bitmap_pad = 0; }, kBad, "bitmap_pad 0 is not 8, 16 or 32"},
    {[](XWDHEADER &h) { h.byte_order = 2; }, kBad, "byte_order 2 is not 0 or 1"},
    {[](XWDHEADER &h) { h.bitmap_bit_order = 2; }, kBad, "bitmap_bit_order 2 is not 0 or 1"},
    {[](XWDHEADER &h) { h.pixmap_width = 40000; h.bytes_per_line = 40000; },
     kBad, "width 40000 is above 32767"},
    {[](XWDHEADER &h) { h.pixmap_height = 0x40000001; }, kBad, "height 1073741825 is above 32767"},
    {[](XWDHEADER &h) { h.bytes_per_line = 639; },
     kBad, "bytes_per_line 639 is shorter than a row of 640 bytes"},
    {[](XWDHEADER &h) { h = TrueColorHeader(640, 480); h.red_mask = h.green_mask = h.blue_mask = 0; },
     kBad, "the red, green and blue masks of a TrueColor dump are all 0"},
    {[](XWDHEADER &h) { h.pixmap_depth = 24; h.bits_per_pixel = 32; h.bytes_per_line = 2560; },
     kBad, "indexed pixels of depth 24 in 32-bit units give 32-bit rows, which cannot be drawn"},
    {[](XWDHEADER &h) { h.colormap_entries = 32768; },
     kBad, "a colour map of 32768 entries is above 32767"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Xwd, HeaderReason, ::testing::ValuesIn(kReasonCases));

} // namespace
} // namespace kv::test
