// Turning stored XWD rows into what the driver draws.  X11 stores bit rows
// (1-bit pixels and the planes of XY dumps) in units of bitmap_unit bits
// whose bytes follow byte_order and whose first pixel is the most or least
// significant bit as bitmap_bit_order says; 4-bit pixels take their nibble
// order from byte_order; wider pixels are bits_per_pixel / 8 bytes in
// byte_order.  Rows for the driver are packed most significant bit first.
//
// Every function reads at most srcBytes bytes of src and writes only the
// bytes of one output row.
#ifndef KUVET_FILTER_ROW_UNPACK_H
#define KUVET_FILTER_ROW_UNPACK_H

#include "filter/raster.h"

#include <cstdint>

namespace kv::xwd {

// True when a stored bit row already is most significant bit first.
bool bitRowIsMsbFirst(const StoredRows &rows);

// width bits of a bit row (pixel 0 at rows.firstBit) to dst, most
// significant bit first; the bits after the last pixel are zero.
void unpackBitRow(const uint8_t *src, uint32_t srcBytes, const StoredRows &rows, uint8_t *dst);

// True when a chunky indexed row can go to the driver as it is stored.
bool indexedRowPassesThrough(const StoredRows &rows);

// A chunky row of 1-, 4-, 8- or 24-bit pixels to an output row of the same
// precision, most significant first (24-bit pixels as three bytes, most
// significant first).
void unpackIndexedRow(const uint8_t *src, uint32_t srcBytes, const StoredRows &rows, uint8_t *dst);

// The pixel values of a chunky row of 1- to 32-bit pixels.
void readPixelValues(const uint8_t *src, uint32_t srcBytes, const StoredRows &rows,
                     uint32_t *values);

// ORs plane p of an XY dump (its bits already most significant first) into
// an output row of outBits-bit pixels: plane 0 is the most significant of
// depth bits.
void mergePlaneIntoRow(const uint8_t *planeBits, uint32_t width, uint32_t plane, uint32_t depth,
                       uint32_t outBits, uint8_t *row);

// ORs plane p into pixel values (plane 0 is bit depth - 1).
void mergePlaneIntoValues(const uint8_t *planeBits, uint32_t width, uint32_t plane, uint32_t depth,
                          uint32_t *values);

} // namespace kv::xwd

#endif
