// The raster of StaticGray, GrayScale, StaticColor and PseudoColor pictures:
// pixel values that index the colour table sent before.
#ifndef KUVET_FILTER_INDEXED_RASTER_H
#define KUVET_FILTER_INDEXED_RASTER_H

#include "filter/header.h"

#include <kuvet/types.h>

#include <cstdint>

namespace kv::xwd {

// Sends the raster as one raster primitive in bands of rows.  The stream
// stands at the raster's first byte.  0, -1 (the data ended inside the
// raster, or no memory), 61 (the host stopped it) or a driver error.
int32_t ReadIndexedRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header);

} // namespace kv::xwd

#endif
