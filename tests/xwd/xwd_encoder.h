// Writes pixel values as an XWD raster in any layout X11 defines (chunky
// pixels of 1 to 32 bits in either byte order, bit rows by bitmap_unit,
// byte_order and bitmap_bit_order, XY planes most significant first): the
// same picture in several layouts must reach the driver as the same rows.
#ifndef KUVET_TESTS_XWD_XWD_ENCODER_H
#define KUVET_TESTS_XWD_XWD_ENCODER_H

#include "filter/header.h"

#include <cstdint>
#include <vector>

namespace kv::test {

// The raster of `values` (width x height, row after row) laid out as the
// header says; bytes_per_line must be set.
std::vector<uint8_t> EncodeRaster(const xwd::XWDHEADER &h, const std::vector<uint32_t> &values);

} // namespace kv::test

#endif
