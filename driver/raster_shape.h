// The shape of a raster as its begin call fixes it, and the checks a band
// must pass before a single byte of it is read.
#ifndef KUVET_DRIVER_RASTER_SHAPE_H
#define KUVET_DRIVER_RASTER_SHAPE_H

#include <kuvet/driver.h>
#include <stddef.h>

namespace vordel {

struct RasterShape {
    int columns = 0;
    int rows = 0;
    int precision = 0; // as the cell holds it: -1, -4, -8 or -24
    int bits = 0;      // bits per pixel: 1, 4, 8 or 24
    bool indexed = false;
    size_t rowBytes = 0; // ceil(columns * bits / 8): the bytes that hold pixels
    size_t stride = 0;   // rowBytes rounded up to 4: the distance between rows
};

// Precisions the driver draws: -1, -4 and -8 index the colour table, -24 is
// red, green, blue bytes.  The direct flag of the begin call is not
// consulted (indexed rasters pass 24-bit pixels through with it at 0).
bool shapeFromCells(const CELL *counts, const CELL *precision, RasterShape &shape);

// A band agrees with its raster when its columns and precision are the
// begin call's and its rows are not negative.
bool bandAgrees(const RasterShape &shape, const CELL *counts, const CELL *precision);

} // namespace vordel

#endif
