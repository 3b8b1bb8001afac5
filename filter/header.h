// The XWD file header (file version 7) and the checks that decide whether the
// import takes a file.  Internal to the filter: the header layout is the
// published X11 one, the refusals are this filter's.
#ifndef KUVET_FILTER_HEADER_H
#define KUVET_FILTER_HEADER_H

#include <cstddef>
#include <cstdint>

namespace kv::xwd {

// 25 unsigned 32-bit words, big-endian in the file, host order in memory.
struct XWDHEADER {
    uint32_t header_size; // header plus window name: where the colour map starts
    uint32_t file_version;
    uint32_t pixmap_format;
    uint32_t pixmap_depth;
    uint32_t pixmap_width;
    uint32_t pixmap_height;
    uint32_t xoffset;
    uint32_t byte_order;
    uint32_t bitmap_unit;
    uint32_t bitmap_bit_order;
    uint32_t bitmap_pad;
    uint32_t bits_per_pixel;
    uint32_t bytes_per_line;
    uint32_t visual_class;
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t bits_per_rgb;
    uint32_t colormap_entries;
    uint32_t ncolors; // colour entries actually stored after the window name
    uint32_t window_width;
    uint32_t window_height;
    uint32_t window_x;
    uint32_t window_y;
    uint32_t window_bdrwidth;
};
static_assert(sizeof(XWDHEADER) == 100, "the XWD header is 25 words");

// The stream descriptor that reads the header in one go.
inline constexpr char kHeaderRecord[] = "25l";
inline constexpr uint32_t kFileVersion = 7;
inline constexpr uint32_t kMinHeaderSize = 100;
inline constexpr uint32_t kColorEntrySize = 12;
// The driver's counts and colour-table sizes are signed 16-bit.
inline constexpr uint32_t kMaxExtent = 32767;
inline constexpr uint32_t kMaxColorSlots = 32767;

enum VisualClass : uint32_t {
    kStaticGray = 0,
    kGrayScale = 1,
    kStaticColor = 2,
    kPseudoColor = 3,
    kTrueColor = 4,
    kDirectColor = 5
};

enum PixmapFormat : uint32_t { kXYBitmap = 0, kXYPixmap = 1, kZPixmap = 2 };

enum ByteOrder : uint32_t { kLSBFirst = 0, kMSBFirst = 1 };

// Why a header is refused; kAccepted when it is not.  The order is the order
// of the tests.
enum class HeaderFault {
    kAccepted,
    kFileVersion,   // not 7
    kDepth16or32,   // depths 16 and 32 need the extended formats
    kVisualClass,   // GrayScale and DirectColor need the extended formats; above 5 never
    kHeaderSize,    // below 100
    kPixmapFormat,  // above 2
    kDepth,         // 0 or above 32
    kBitsPerPixel,  // not 1, 4, 8, 16, 24, 32, or below the depth of a ZPixmap
    kBitmapUnit,    // not 8, 16, 32
    kBitmapPad,     // not 8, 16, 32
    kByteOrder,     // not 0 or 1
    kBitOrder,      // not 0 or 1
    kExtent,        // width or height above 32767
    kBytesPerLine,  // shorter than one row of pixels
    kMasks,         // true or direct colour with all three masks zero
    kIndexedLayout, // indexed pixels that reach the driver at no precision it draws
    kColorSlots     // a colour table of more than 32767 slots
};

// The reason code (KUVET_REASON_HEADER_EXTENDED or _REFUSED) of a fault,
// and its sentence with the header's values ("width 40000 is above 32767";
// empty for kAccepted).
int32_t headerFaultReason(HeaderFault fault, const XWDHEADER &header);
void describeHeaderFault(HeaderFault fault, const XWDHEADER &header, char *out, size_t size);

// Tests a header; `extended` also admits GrayScale, DirectColor and depths
// 16 and 32 (option 83).
HeaderFault validateHeader(const XWDHEADER &header, bool extended);

// Reads the header big-endian from the stream's position; false (with the
// thread's reason set) when it cannot be read whole.
bool readHeader(uintptr_t stream, XWDHEADER *header);

// 0 when the import takes the header (the stream then stands at header_size),
// -1 when it refuses it, with the thread's reason set to the fault's sentence.
int32_t checkHeader(uintptr_t stream, const XWDHEADER *header, uint32_t extendedFormats);

// Number of colour-table slots: the larger of the stored entries and the
// declared map size.
inline uint32_t colorSlots(const XWDHEADER &header) {
    return header.ncolors > header.colormap_entries ? header.ncolors : header.colormap_entries;
}

} // namespace kv::xwd

#endif
