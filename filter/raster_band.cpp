// Bands of rows to the driver, and stored rows from the stream.
#include "filter/band.h"

#include "device/picture.h"
#include "port/last_reason.h"

#include <kuvet/device.h>
#include <kuvet/status.h>
#include <kuvet/stream.h>

namespace kv::xwd {

namespace {

// Largest offset that fits the signed 32-bit argument of qelSeek; both seeking helpers test
// against it before narrowing, so a larger value is refused instead of turning negative.
constexpr int64_t kMaxStreamOffset = 0x7FFFFFFF;

// The raster's data ended (the band loop words the reason from the size
// measured before the raster, without asking the stream again).
bool cutShort(uintptr_t) {
    return false;
}

bool skip(uintptr_t stream, uint32_t bytes) {
    if (bytes == 0)
        return true;
    return bytes <= kMaxStreamOffset &&
           qelSeek(stream, static_cast<int32_t>(bytes), QEL_SEEK_CUR) != -1;
}

} // namespace

void beginRaster(FILTERCONTEXT *context, RasterState *raster, const XWDHEADER *header,
                 uint32_t bits, bool direct) {
    initRasterCorners(raster->corners, header);
    raster->counts[0] = CELL{static_cast<int16_t>(header->pixmap_width & 0xFFFFu), 0};
    raster->counts[1] = CELL{static_cast<int16_t>(header->pixmap_height & 0xFFFFu), 0};
    // The depth goes out negated: 24-bit rows give -24.
    raster->precision = CELL{static_cast<int16_t>(-static_cast<int32_t>(bits)), 0};
    raster->mode = CELL{kRasterMode, 0};
    kv::device::beginRaster(context, raster->corners, raster->counts, &raster->precision, direct,
                            &raster->mode);
}

int32_t sendBand(FILTERCONTEXT *context, uintptr_t stream, RasterState *raster, uint32_t rows,
                 const uint8_t *buffer) {
    COORDCELL *c = raster->corners;
    // Rows run towards smaller y: with P.y at 100 and 30 rows, Q.y becomes 70.
    c[3].i = static_cast<int16_t>(c[1].i - static_cast<int32_t>(rows)); // Q.y = P.y - rows
    raster->counts[1].v = static_cast<int16_t>(rows);
    kv::device::sendRasterRows(context, c, raster->counts, &raster->precision, buffer);
    // Must follow the send, which still needs this band's own top edge in P.y and R.y.
    c[1].i = c[5].i = c[3].i; // the next band continues below this one

    Get_Percent_Qelio(stream, context);
    const int32_t code = chk_esc(context);
    // A cancelled import is returned without an error report; other nonzero codes are reported and
    // returned too.
    if (code != 0 && code != KUVET_STATUS_CANCELLED)
        qelgen_error(context, code, 0, nullptr);
    return code;
}

bool readStoredRow(uintptr_t stream, const StoredRows &rows, uint8_t *dest) {
    if (!skip(stream, rows.leadBytes))
        return cutShort(stream);
    // A short read counts as failure, and a row with no kept bytes leaves dest untouched.
    if (rows.keptBytes > 0 && qelRead(stream, dest, static_cast<int32_t>(rows.keptBytes)) !=
                                  static_cast<int32_t>(rows.keptBytes))
        return cutShort(stream);
    return skip(stream, rows.skipBytes) || cutShort(stream);
}

bool seekPlaneRow(uintptr_t stream, int64_t rasterStart, const StoredRows &rows, uint32_t plane,
                  uint32_t row) {
    // Planes lie one after another, each rows.height rows long: plane 2, row 5 of 100-row planes
    // with 8-byte lines is 205 * 8 = 1640 bytes past rasterStart. Widening first keeps the product
    // from wrapping at 32 bits before the range test.
    const int64_t offset =
        rasterStart + (int64_t{plane} * rows.height + row) * int64_t{rows.bytesPerLine};
    if (rasterStart < 0 || offset > kMaxStreamOffset ||
        qelSeek(stream, static_cast<int32_t>(offset), QEL_SEEK_SET) == -1)
        return cutShort(stream);
    return true;
}

} // namespace kv::xwd
