// The raster of TrueColor and DirectColor pictures: pixels that carry their
// own red, green and blue, sent to the driver as R, G, B bytes.
#ifndef KUVET_FILTER_DIRECT_RASTER_H
#define KUVET_FILTER_DIRECT_RASTER_H

#include "filter/header.h"

#include <kuvet/types.h>

#include <cstdint>

namespace kv::xwd {

// Sends the raster as one raster primitive in evenly sized bands.  The
// stream stands at the raster's first byte.  0, -1 (no memory, or the data
// ended inside the raster: after the band in which the end was met), 61 or
// a driver error.  The raster is ended only after its last band.
int32_t ReadDirectRaster(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER *header);

} // namespace kv::xwd

#endif
