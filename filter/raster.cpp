// Raster geometry shared by the indexed and the true-colour decoder, and the
// choice between them.
#include "filter/raster.h"

#include "filter/band.h"
#include "filter/setup_block.h"
#include "filter/visual_class.h"

#include <algorithm>

namespace kv::xwd {

namespace {

uint64_t roundUp4(uint64_t n) {
    // 5 becomes 8, and 8 stays 8. The mask is 64 bits wide so that the upper half of n survives.
    return (n + 3u) & ~uint64_t{3};
}

} // namespace

int32_t precisionBits(uint32_t depth) {
    switch (depth) {
    case 1:
        return 1;
    // Depth 2 has no precision of its own and goes out at 4 bits, as 16 does at 24.
    case 2:
    case 4:
        return 4;
    case 8:
        return 8;
    case 16:
    case 24:
        return 24;
    case 32:
        return 32;
    default:
        return 0;
    }
}

int32_t initRasterCorners(COORDCELL corners[6], const XWDHEADER *header) {
    // Extents up to 32767 stay positive in the signed cell; 32768 would turn negative.
    const auto width = static_cast<int16_t>(header->pixmap_width & 0xFFFFu);
    const auto height = static_cast<int16_t>(header->pixmap_height & 0xFFFFu);
    for (int i = 0; i < 6; ++i)
        corners[i].d = 0.0; // clears the cell bytes beyond the 16-bit value
    corners[0].i = 0;       // P
    corners[1].i = height;
    corners[2].i = width; // Q
    corners[3].i = 0;
    corners[4].i = width; // R
    corners[5].i = height;
    return 0;
}

uint32_t planeCount(const XWDHEADER &header) {
    if (header.bits_per_pixel == 0)
        return 1;
    // Depth 8 at 1 bit per pixel gives 8 planes; depth 24 at 32 bits gives 0, which counts as
    // chunky.
    const uint32_t planes = header.pixmap_depth / header.bits_per_pixel;
    return planes == 0 ? 1 : planes;
}

uint64_t rowBytesNeeded(const XWDHEADER &header) {
    // With several planes this is the row of a single plane. Ten 4-bit pixels after an xoffset of
    // 3 need 52 bits, so 7 bytes.
    const uint64_t bitsPerPixel = planeCount(header) > 1 ? 1 : header.bits_per_pixel;
    const uint64_t pixels = uint64_t{header.xoffset} + header.pixmap_width;
    return (pixels * bitsPerPixel + 7) / 8;
}

StoredRows describeStoredRows(const XWDHEADER &header) {
    StoredRows rows{};
    rows.width = header.pixmap_width & 0xFFFFu;
    rows.height = header.pixmap_height & 0xFFFFu;
    rows.planes = planeCount(header);
    rows.depth = header.pixmap_depth;
    rows.pixelBits = rows.planes > 1 ? 1 : header.bits_per_pixel;
    rows.bytesPerLine = header.bytes_per_line;
    rows.unitBytes = header.bitmap_unit / 8;
    // The lead computation below divides by unitBytes, so it must not be 0.
    if (rows.unitBytes == 0)
        rows.unitBytes = 1;
    rows.lsbByteOrder = header.byte_order == kLSBFirst;
    rows.lsbBitOrder = header.bitmap_bit_order == kLSBFirst;

    // Whole bytes before pixel 0 (whole units where bits follow the unit).
    const uint64_t firstBit = uint64_t{header.xoffset} * rows.pixelBits;
    // With 1-bit pixels, 32-bit units and xoffset 45, lead is 5 bytes, cut back to 4, and pixel 0
    // starts at bit 13 of the kept bytes.
    uint64_t lead = firstBit / 8;
    if (rows.pixelBits == 1)
        lead -= lead % rows.unitBytes;
    rows.firstBit = static_cast<uint32_t>(firstBit - lead * 8);
    // An xoffset past the end of the line leaves nothing available; leadBytes then becomes the
    // whole line, and the three parts still add up to bytes_per_line.
    const uint64_t available = header.bytes_per_line > lead ? header.bytes_per_line - lead : 0;
    rows.leadBytes = static_cast<uint32_t>(header.bytes_per_line - available);

    // Padding up to kBandBytes is read with the row, as it stands in the file.
    const uint64_t pixelBytes =
        roundUp4((uint64_t{rows.firstBit} + uint64_t{rows.width} * rows.pixelBits + 7) / 8);
    const uint64_t keepLimit = std::max<uint64_t>(pixelBytes, kBandBytes);
    // A line shorter than its pixels keeps only what it has, so keptBytes can be below pixelBytes.
    // In the other branch available exceeds pixelBytes, so skipBytes cannot wrap.
    rows.keptBytes = static_cast<uint32_t>(available <= keepLimit ? available : pixelBytes);
    rows.skipBytes = static_cast<uint32_t>(available - rows.keptBytes);
    return rows;
}

uint32_t indexedOutputBits(const XWDHEADER &header) {
    // Merged planes take the driver's precision: 2 planes of 1 bit go out as 4-bit pixels.
    if (planeCount(header) > 1)
        return static_cast<uint32_t>(precisionBits(header.pixmap_depth));
    return header.bits_per_pixel;
}

uint32_t outputRowBytes(uint32_t width, uint32_t bits) {
    // Ten 4-bit pixels fill 5 bytes and take 8 in the buffer.
    const uint64_t bytes = (uint64_t{width} * bits + 7) / 8;
    return static_cast<uint32_t>(roundUp4(bytes));
}

uint64_t indexedStoredLine(const XWDHEADER &header) {
    // Rounded once, after the multiplication: 3 planes of 10 bytes give 32, not 36.
    return roundUp4(uint64_t{header.bytes_per_line} * planeCount(header));
}

int32_t readRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header,
                   const DirectColorMap *entries) {
    // The class is looked up under the same extended-formats option, and a null result returns
    // before the stream is touched. The colour entries matter only to the direct decoder.
    const VisualClassInfo *visual =
        readableVisualClass(header->visual_class, extendedFormats(context));
    if (visual == nullptr)
        return -1;
    return visual->decoder == Decoder::kIndexed
               ? readIndexedRaster(context, stream, header)
               : readDirectRaster(context, stream, header, entries);
}

} // namespace kv::xwd
