// Which XWD headers the import takes.  Besides the classic refusals (file
// version, depths 16 and 32, GrayScale and DirectColor) every header whose
// numbers cannot describe a picture is refused before anything is sized from
// it: real decoders have crashed, hung or allocated gigabytes on such files.
#include "filter/header.h"

#include "filter/raster.h"
#include "filter/visual_class.h"

#include <kuvet/stream.h>

#include <initializer_list>

namespace kv::xwd {

namespace {

bool IsOneOf(uint32_t value, std::initializer_list<uint32_t> allowed) {
    for (uint32_t a : allowed)
        if (value == a)
            return true;
    return false;
}

bool IndexedLayoutDrawable(const XWDHEADER &header) {
    const uint32_t bits = IndexedOutputBits(header);
    return IsOneOf(bits, {1, 4, 8, 24});
}

} // namespace

const char *HeaderFaultText(HeaderFault fault) {
    switch (fault) {
    case HeaderFault::kAccepted:
        return "accepted";
    case HeaderFault::kFileVersion:
        return "file_version is not 7";
    case HeaderFault::kDepth16or32:
        return "depth 16 or 32 needs the extended formats";
    case HeaderFault::kVisualClass:
        return "visual class not read (GrayScale and DirectColor need the extended formats)";
    case HeaderFault::kHeaderSize:
        return "header_size below 100";
    case HeaderFault::kPixmapFormat:
        return "pixmap_format above 2";
    case HeaderFault::kDepth:
        return "pixmap_depth 0 or above 32";
    case HeaderFault::kBitsPerPixel:
        return "bits_per_pixel not 1, 4, 8, 16, 24 or 32, or below the depth of a ZPixmap";
    case HeaderFault::kBitmapUnit:
        return "bitmap_unit not 8, 16 or 32";
    case HeaderFault::kBitmapPad:
        return "bitmap_pad not 8, 16 or 32";
    case HeaderFault::kByteOrder:
        return "byte_order not 0 or 1";
    case HeaderFault::kBitOrder:
        return "bitmap_bit_order not 0 or 1";
    case HeaderFault::kExtent:
        return "width or height above 32767";
    case HeaderFault::kBytesPerLine:
        return "bytes_per_line shorter than a row of pixels";
    case HeaderFault::kMasks:
        return "true colour with all colour masks zero";
    case HeaderFault::kIndexedLayout:
        return "indexed pixels of a size the driver cannot draw";
    case HeaderFault::kColorSlots:
        return "colour map of more than 32767 entries";
    }
    return "unknown";
}

HeaderFault ValidateHeader(const XWDHEADER &h, bool extended) {
    if (h.file_version != kFileVersion)
        return HeaderFault::kFileVersion;
    if (!extended && (h.pixmap_depth == 16 || h.pixmap_depth == 32))
        return HeaderFault::kDepth16or32;
    if (ReadableVisualClass(h.visual_class, extended) == nullptr)
        return HeaderFault::kVisualClass;

    if (h.header_size < kMinHeaderSize)
        return HeaderFault::kHeaderSize;
    if (h.pixmap_format > kZPixmap)
        return HeaderFault::kPixmapFormat;
    if (h.pixmap_depth == 0 || h.pixmap_depth > 32)
        return HeaderFault::kDepth;
    if (!IsOneOf(h.bits_per_pixel, {1, 4, 8, 16, 24, 32}) ||
        (h.pixmap_format == kZPixmap && h.bits_per_pixel < h.pixmap_depth))
        return HeaderFault::kBitsPerPixel;
    if (!IsOneOf(h.bitmap_unit, {8, 16, 32}))
        return HeaderFault::kBitmapUnit;
    if (!IsOneOf(h.bitmap_pad, {8, 16, 32}))
        return HeaderFault::kBitmapPad;
    if (h.byte_order > kMSBFirst)
        return HeaderFault::kByteOrder;
    if (h.bitmap_bit_order > kMSBFirst)
        return HeaderFault::kBitOrder;
    if (h.pixmap_width > kMaxExtent || h.pixmap_height > kMaxExtent)
        return HeaderFault::kExtent;
    if (h.bytes_per_line < RowBytesNeeded(h))
        return HeaderFault::kBytesPerLine;
    if (IsDirectClass(h.visual_class)) {
        if (h.red_mask == 0 && h.green_mask == 0 && h.blue_mask == 0)
            return HeaderFault::kMasks;
    } else if (!IndexedLayoutDrawable(h)) {
        return HeaderFault::kIndexedLayout;
    }
    if (ColorSlots(h) > kMaxColorSlots)
        return HeaderFault::kColorSlots;
    return HeaderFault::kAccepted;
}

int32_t CheckHeader(uintptr_t stream, const XWDHEADER *header, uint32_t extendedFormats) {
    if (ValidateHeader(*header, extendedFormats != 0) != HeaderFault::kAccepted)
        return -1;
    // A colour map said to start beyond the data cannot be there: had the
    // failed seek been ignored, the decoders would read whatever follows the
    // header as pixels and report a garbled picture as a success.
    if (header->header_size > 0x7FFFFFFFu ||
        qelSeek(stream, static_cast<int32_t>(header->header_size), 0) == -1)
        return -1;
    return 0;
}

} // namespace kv::xwd
