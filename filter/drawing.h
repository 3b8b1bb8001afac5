// The drawing an import describes to the driver before its colour map and
// raster: coordinate type, extent (the window's size), scaling, viewport,
// the picture and its body.
#ifndef KUVET_FILTER_DRAWING_H
#define KUVET_FILTER_DRAWING_H

#include "filter/header.h"

#include <kuvet/types.h>

namespace kv::xwd {

// Describes the drawing and begins the picture and its body; nothing here
// changes the import's status (BeginPic and BeginPicBody report their own
// errors).
void describeDrawing(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER &header);

} // namespace kv::xwd

#endif
