// The XWD header: reading its 100 bytes, for the import and the file
// information alike, with the reason when they cannot be read, and which
// headers the import takes.  Besides the classic refusals (file version,
// depths 16 and 32, GrayScale and DirectColor) every header whose numbers
// cannot describe a picture is refused before anything is sized from it:
// real decoders have crashed, hung or allocated gigabytes on such files.
#include "filter/header.h"

#include "filter/raster.h"
#include "filter/visual_class.h"
#include "port/last_reason.h"

#include <kuvet/device.h>
#include <kuvet/status.h>
#include <kuvet/stream.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace kv::xwd {

namespace {

// Linear search that suits the few legal values of a header field; an empty list would give false.
bool isOneOf(uint32_t value, std::initializer_list<uint32_t> allowed) {
    for (uint32_t a : allowed)
        if (value == a)
            return true;
    return false;
}

// Tests the width of the rows to be sent rather than the stored bits_per_pixel. validateHeader
// calls it last among the layout checks, once depth, format and bits_per_pixel are known to be in
// range.
bool indexedLayoutDrawable(const XWDHEADER &header) {
    const uint32_t bits = indexedOutputBits(header);
    return isOneOf(bits, {1, 4, 8, 24});
}

} // namespace

// Returns the first fault found, so the order decides which sentence the user sees: a header of
// version 6 and depth 16 is reported for its version. The order also protects the later checks,
// because rowBytesNeeded, indexedOutputBits and colorSlots are called only on fields that have
// already passed their range tests.
HeaderFault validateHeader(const XWDHEADER &h, bool extended) {
    if (h.file_version != kFileVersion)
        return HeaderFault::kFileVersion;
    if (!extended && (h.pixmap_depth == 16 || h.pixmap_depth == 32))
        return HeaderFault::kDepth16or32;
    // Null covers two cases, a class number that is unknown and a known class that needs the
    // extended option. headerFaultReason and describeHeaderFault tell them apart with
    // findVisualClass.
    if (readableVisualClass(h.visual_class, extended) == nullptr)
        return HeaderFault::kVisualClass;

    // A smaller size would make checkHeader seek back into the header's own 100 bytes and take
    // them for the colour map.
    if (h.header_size < kMinHeaderSize)
        return HeaderFault::kHeaderSize;
    if (h.pixmap_format > kZPixmap)
        return HeaderFault::kPixmapFormat;
    // Pixel values are assembled in 32-bit words, so a deeper pixel would not fit.
    if (h.pixmap_depth == 0 || h.pixmap_depth > 32)
        return HeaderFault::kDepth;
    // Only a ZPixmap keeps a whole pixel in one unit: depth 24 in 16 bits is refused there, but
    // passes here for the XY formats, which store the planes separately.
    if (!isOneOf(h.bits_per_pixel, {1, 4, 8, 16, 24, 32}) ||
        (h.pixmap_format == kZPixmap && h.bits_per_pixel < h.pixmap_depth))
        return HeaderFault::kBitsPerPixel;
    if (!isOneOf(h.bitmap_unit, {8, 16, 32}))
        return HeaderFault::kBitmapUnit;
    if (!isOneOf(h.bitmap_pad, {8, 16, 32}))
        return HeaderFault::kBitmapPad;
    if (h.byte_order > kMSBFirst)
        return HeaderFault::kByteOrder;
    if (h.bitmap_bit_order > kMSBFirst)
        return HeaderFault::kBitOrder;
    // Bounds both sides before the row length is computed from the width on the next check.
    if (h.pixmap_width > kMaxExtent || h.pixmap_height > kMaxExtent)
        return HeaderFault::kExtent;
    // A longer row is accepted as padding; a shorter one would let a row's decoding run past its
    // stored bytes. A ZPixmap 10 pixels wide at 24 bits, for example, holds 30 bytes of pixels per
    // row.
    if (h.bytes_per_line < rowBytesNeeded(h))
        return HeaderFault::kBytesPerLine;
    if (isDirectClass(h.visual_class)) {
        // One nonzero mask is enough, so a picture lacking one or two components still passes.
        if (h.red_mask == 0 && h.green_mask == 0 && h.blue_mask == 0)
            return HeaderFault::kMasks;
    } else if (!indexedLayoutDrawable(h)) {
        return HeaderFault::kIndexedLayout;
    }
    // Applies to direct and indexed classes alike, and limits the colour table before it is
    // allocated.
    if (colorSlots(h) > kMaxColorSlots)
        return HeaderFault::kColorSlots;
    return HeaderFault::kAccepted;
}

// Separates headers refused for want of the extended option from those refused in either mode.
// Since validateHeader stops at its first fault, the extended reason does not promise that the
// rest of the header would pass.
int32_t headerFaultReason(HeaderFault fault, const XWDHEADER &h) {
    switch (fault) {
    case HeaderFault::kAccepted:
        return KUVET_REASON_NONE;
    case HeaderFault::kDepth16or32:
        return KUVET_REASON_HEADER_EXTENDED;
    case HeaderFault::kVisualClass:
        return findVisualClass(h.visual_class) != nullptr ? KUVET_REASON_HEADER_EXTENDED
                                                          : KUVET_REASON_HEADER_REFUSED;
    default:
        return KUVET_REASON_HEADER_REFUSED;
    }
}

// Words the fault from the same header that validateHeader judged; another header would give a
// sentence with the wrong numbers. snprintf cuts the text to size bytes, terminator included.
void describeHeaderFault(HeaderFault fault, const XWDHEADER &h, char *out, size_t size) {
    switch (fault) {
    case HeaderFault::kAccepted:
        std::snprintf(out, size, "%s", "");
        return;
    case HeaderFault::kFileVersion:
        std::snprintf(out, size, "file_version %u is not 7", h.file_version);
        return;
    case HeaderFault::kDepth16or32:
        std::snprintf(out, size, "%u-bit pixels are read only with the extended formats option",
                      h.pixmap_depth);
        return;
    case HeaderFault::kVisualClass:
        if (findVisualClass(h.visual_class) != nullptr) // a class refused without the option
            std::snprintf(out, size,
                          "%s (visual class %u) is read only with the extended "
                          "formats option",
                          visualClassName(h.visual_class), h.visual_class);
        else
            std::snprintf(out, size, "visual class %u is none of X11's 0 to 5", h.visual_class);
        return;
    case HeaderFault::kHeaderSize:
        std::snprintf(out, size, "header_size %u is below 100", h.header_size);
        return;
    case HeaderFault::kPixmapFormat:
        std::snprintf(out, size, "pixmap_format %u is above 2", h.pixmap_format);
        return;
    case HeaderFault::kDepth:
        std::snprintf(out, size, "pixmap_depth %u is not 1 to 32", h.pixmap_depth);
        return;
    // Two conditions share this fault, so the list is tested again: 16 bits at depth 24 gets the
    // depth sentence, 12 bits gets the list of legal values.
    case HeaderFault::kBitsPerPixel:
        if (isOneOf(h.bits_per_pixel, {1, 4, 8, 16, 24, 32}))
            std::snprintf(out, size, "bits_per_pixel %u is below the depth %u of a ZPixmap",
                          h.bits_per_pixel, h.pixmap_depth);
        else
            std::snprintf(out, size, "bits_per_pixel %u is not 1, 4, 8, 16, 24 or 32",
                          h.bits_per_pixel);
        return;
    case HeaderFault::kBitmapUnit:
        std::snprintf(out, size, "bitmap_unit %u is not 8, 16 or 32", h.bitmap_unit);
        return;
    case HeaderFault::kBitmapPad:
        std::snprintf(out, size, "bitmap_pad %u is not 8, 16 or 32", h.bitmap_pad);
        return;
    case HeaderFault::kByteOrder:
        std::snprintf(out, size, "byte_order %u is not 0 or 1", h.byte_order);
        return;
    case HeaderFault::kBitOrder:
        std::snprintf(out, size, "bitmap_bit_order %u is not 0 or 1", h.bitmap_bit_order);
        return;
    // When both sides are too large, only the width is named.
    case HeaderFault::kExtent:
        if (h.pixmap_width > kMaxExtent)
            std::snprintf(out, size, "width %u is above %u", h.pixmap_width, kMaxExtent);
        else
            std::snprintf(out, size, "height %u is above %u", h.pixmap_height, kMaxExtent);
        return;
    case HeaderFault::kBytesPerLine:
        std::snprintf(out, size, "bytes_per_line %u is shorter than a row of %llu bytes",
                      h.bytes_per_line, static_cast<unsigned long long>(rowBytesNeeded(h)));
        return;
    case HeaderFault::kMasks:
        std::snprintf(out, size, "the red, green and blue masks of a %s dump are all 0",
                      visualClassName(h.visual_class));
        return;
    case HeaderFault::kIndexedLayout:
        std::snprintf(out, size,
                      "indexed pixels of depth %u in %u-bit units give %u-bit rows, which "
                      "cannot be drawn",
                      h.pixmap_depth, h.bits_per_pixel, indexedOutputBits(h));
        return;
    case HeaderFault::kColorSlots:
        std::snprintf(out, size, "a colour map of %u entries is above %u", colorSlots(h),
                      kMaxColorSlots);
        return;
    }
    // Reached only by a value that is no enumerator handled above, since each case returns.
    std::snprintf(out, size, "%s", "unknown");
}

// Returns 0 or -1, with the reason set on failure. It moves the stream, so call it after
// readHeader and before the colour map is read.
int32_t checkHeader(uintptr_t stream, const XWDHEADER *header, uint32_t extendedFormats) {
    const HeaderFault fault = validateHeader(*header, extendedFormats != 0);
    if (fault != HeaderFault::kAccepted) {
        char sentence[KUVET_REASON_TEXT];
        describeHeaderFault(fault, *header, sentence, sizeof sentence);
        kv::setReason(headerFaultReason(fault, *header), KUVET_STATUS_HEADER_REFUSED, 0, "%s",
                      sentence);
        return -1;
    }
    // A colour map said to start beyond the data cannot be there: had the
    // failed seek been ignored, the decoders would read whatever follows the
    // header as pixels and report a garbled picture as a success.
    if (header->header_size > 0x7FFFFFFFu ||
        qelSeek(stream, static_cast<int32_t>(header->header_size), 0) == -1) {
        // Serves both tests above. The size limit comes first because 0x80000000 would turn
        // negative in the cast to int32_t, and the short circuit keeps such a value from reaching
        // the seek.
        kv::setReason(KUVET_REASON_HEADER_REFUSED, KUVET_STATUS_HEADER_REFUSED, 0,
                      "header_size %u is beyond the end of the file", header->header_size);
        return -1;
    }
    // The stream now stands header_size bytes from the start, past the window name, where
    // readColorMap begins.
    return 0;
}

namespace {

constexpr int32_t kHeaderBytes = sizeof(XWDHEADER);

// The 25 big-endian words of the header record ("25l"), in field order.
void decodeHeader(const uint8_t *bytes, XWDHEADER *header) {
    // Shifting bytes together gives the same words on any host: 00 00 00 07 becomes 7. Each byte
    // is widened to uint32_t first, so a top byte of 0x80 or more does not overflow a signed int.
    uint32_t words[kHeaderBytes / 4];
    for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i)
        words[i] = uint32_t{bytes[4 * i]} << 24 | uint32_t{bytes[4 * i + 1]} << 16 |
                   uint32_t{bytes[4 * i + 2]} << 8 | uint32_t{bytes[4 * i + 3]};
    // Relies on XWDHEADER being 25 unpadded 32-bit fields in file order; adding or moving a field
    // would shift the values.
    std::memcpy(header, words, sizeof words);
}

} // namespace

// Read as one block, so that a short header is worded from the bytes the
// read delivered: the input sees only its open, reads and close, and a
// host's procedure that cannot seek, or counts its calls, is not asked
// for the file's length.
bool readHeader(uintptr_t stream, XWDHEADER *header) {
    qelSetDataFormat(stream, QEL_BIG_ENDIAN, QEL_REAL_IEEE);
    uint8_t bytes[kHeaderBytes];
    // Cleared so that an error left by an earlier call is not mistaken for a failure of this read.
    errno = 0;
    const int32_t got = qelRead(stream, bytes, kHeaderBytes);
    // A full count is accepted whatever errno says. The caller's header is written only here and
    // stays untouched on failure.
    if (got == kHeaderBytes) {
        decodeHeader(bytes, header);
        return true;
    }
    // Saved at once, before another library call can change it.
    const int error = errno;
    // A partial read with an error set is reported as a read error, not as a short file.
    if (got < 0 || error != 0) {
        kv::setReason(KUVET_REASON_HEADER_SHORT, KUVET_STATUS_HEADER_UNREADABLE, error,
                      "the XWD header cannot be read: %s", std::strerror(error));
        return false;
    }
    // Here the read ended without error after 0 to 99 bytes.
    if (got == 0)
        kv::setReason(KUVET_REASON_HEADER_SHORT, KUVET_STATUS_HEADER_UNREADABLE, 0,
                      "the file is empty");
    else
        kv::setReason(KUVET_REASON_HEADER_SHORT, KUVET_STATUS_HEADER_UNREADABLE, 0,
                      "the file's %d bytes are too few for the 100-byte XWD header",
                      static_cast<int>(got));
    return false;
}

} // namespace kv::xwd
