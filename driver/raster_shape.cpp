/*
 * Turns the count and precision cells of a raster into its sizes, and checks later bands against
 * them.
 */
#include "driver/raster_shape.h"

namespace vordel {
namespace {

int bitsOfPrecision(int precision) {
    switch (precision) {
    case -1:
        return 1;
    case -4:
        return 4;
    case -8:
        return 8;
    case -24:
        return 24;
    default:
        return 0;
    }
}

} // namespace

bool shapeFromCells(const CELL *counts, const CELL *precision, RasterShape &shape) {
    if (counts == nullptr || precision == nullptr)
        return false;
    int bits = bitsOfPrecision(precision->v);
    // All refusals come before the first assignment, so a refused raster leaves shape as it was.
    if (bits == 0 || counts[0].v <= 0 || counts[1].v <= 0)
        return false;
    shape.columns = counts[0].v;
    shape.rows = counts[1].v;
    shape.precision = precision->v;
    shape.bits = bits;
    shape.indexed = bits <= 8;
    // Ten columns of 1 bit need (10 + 7) / 8 = 2 bytes and a stride of 4; three columns of 24 bits
    // need 9 and 12.
    shape.rowBytes = (size_t(shape.columns) * size_t(bits) + 7) / 8;
    shape.stride = (shape.rowBytes + 3) & ~size_t(3);
    return true;
}

bool bandAgrees(const RasterShape &shape, const CELL *counts, const CELL *precision) {
    return counts != nullptr && precision != nullptr && counts[0].v == shape.columns &&
           counts[1].v >= 0 && precision->v == shape.precision;
}

} // namespace vordel
