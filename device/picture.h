// The picture calls the filter makes besides the exported ones of
// kuvet/device.h: the host's texts, the coordinate space and the raster
// primitive.  Like those, each takes the filter context and reaches the
// driver through its pDriver; the driver's slots themselves stay inside
// device/ (device/driver_calls.h).
#ifndef KUVET_DEVICE_PICTURE_H
#define KUVET_DEVICE_PICTURE_H

#include <kuvet/driver.h>
#include <kuvet/types.h>

#include <cstdint>

namespace kv::device {

void sendHostTexts(FILTERCONTEXT *ctx);
void setVdcType(FILTERCONTEXT *ctx, int16_t type);
void setVdcExtent(FILTERCONTEXT *ctx, const COORDCELL rect[4]);
void setScalingMode(FILTERCONTEXT *ctx, int16_t mode, const double pair[2]);

// One raster primitive: begun with the whole raster's corners and counts,
// then rows sent band by band, then ended.
void beginRaster(FILTERCONTEXT *ctx, const COORDCELL corners[6], const CELL counts[2],
                 const CELL *precision, bool direct, const CELL *mode);
void sendRasterRows(FILTERCONTEXT *ctx, const COORDCELL corners[6], const CELL counts[2],
                    const CELL *precision, const uint8_t *rows);
void endRaster(FILTERCONTEXT *ctx);

} // namespace kv::device

#endif
