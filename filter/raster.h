// What both raster decoders share: the output precision, the raster corners
// and the layout of the stored rows, all derived from the header (their
// bands are filter/band.h's).
#ifndef KUVET_FILTER_RASTER_H
#define KUVET_FILTER_RASTER_H

#include "filter/colormap.h"
#include "filter/header.h"

#include <kuvet/driver.h>
#include <kuvet/types.h>

#include <cstdint>

namespace kv::xwd {

inline constexpr int16_t kRasterMode = 3;
inline constexpr uint32_t kDirectOutputBits = 24; // true colour goes out as R, G, B bytes

// Bits per pixel of the rows sent to the driver for a depth (the smallest
// precision it draws that holds the depth); 0 for a depth it cannot draw.
int32_t precisionBits(uint32_t depth);

// Corners P = (0, height), Q = (width, 0), R = (width, height) as integer
// cells: P and R bound the first stored row, the later rows run toward Q.
int32_t initRasterCorners(COORDCELL corners[6], const XWDHEADER *header);

// How a stored row is laid out, as X11 defines it.
struct StoredRows {
    uint32_t width;        // pixels per row (low 16 bits of pixmap_width)
    uint32_t height;       // rows (low 16 bits of pixmap_height)
    uint32_t planes;       // 1: chunky rows; more: one bit plane per pixel bit
    uint32_t depth;        // pixmap_depth
    uint32_t pixelBits;    // bits of a stored pixel: bits_per_pixel, or 1 in a bit plane
    uint32_t bytesPerLine; // distance of stored rows in the file
    // A stored row is read as: leadBytes skipped, keptBytes read into memory,
    // skipBytes skipped (lead + kept + skip = bytes_per_line).  Usually the
    // whole row is kept; xoffset and absurdly long padding are skipped so a
    // hostile header cannot size an allocation.
    uint32_t leadBytes;
    uint32_t keptBytes;
    uint32_t skipBytes;
    uint32_t firstBit;  // bit of the kept bytes where pixel 0 starts (below one unit)
    uint32_t unitBytes; // bitmap_unit / 8
    bool lsbByteOrder;  // byte_order LSBFirst
    bool lsbBitOrder;   // bitmap_bit_order LSBFirst
};

// The planes rule: pixmap_depth / bits_per_pixel, 1 chunky, more bit planes.
// A depth below the pixel size (0 by that rule) is read as chunky pixels.
uint32_t planeCount(const XWDHEADER &header);

// Bytes one stored row needs for its pixels (xoffset included); 64-bit so a
// hostile header cannot wrap it.
uint64_t rowBytesNeeded(const XWDHEADER &header);

StoredRows describeStoredRows(const XWDHEADER &header);

// Precision of the rows the indexed decoder sends: chunky rows go out at
// bits_per_pixel, merged planes at precisionBits(depth).
uint32_t indexedOutputBits(const XWDHEADER &header);

// Bytes of one row in a band buffer: ceil(width * bits / 8) rounded up to 4.
uint32_t outputRowBytes(uint32_t width, uint32_t bits);

// The indexed decoder's stored line: bytes_per_line * planes rounded up to 4.
uint64_t indexedStoredLine(const XWDHEADER &header);

// The two decoders (filter/indexed_raster.cpp, filter/direct_raster.cpp),
// both running the band loop of filter/band.h, with its results.  The
// indexed decoder sends pixel values that index the colour table sent
// before, in fixed bands, and always ends the raster; the direct one sends
// R, G, B bytes in even bands and ends the raster only after its last band.
// The direct decoder looks component values up in the colour map read
// before (filter/colormap.h), or scales them from the masks when it is null
// or empty.
int32_t readIndexedRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header);
int32_t readDirectRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header,
                         const DirectColorMap *entries);

// Decodes the raster with the decoder its visual class names
// (filter/visual_class.h), the direct one with `entries`; -1 for a class the
// import does not read (with the options in force), with nothing read.
int32_t readRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header,
                   const DirectColorMap *entries = nullptr);

} // namespace kv::xwd

#endif
