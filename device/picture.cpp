// Picture operations: begin and end, colours and the device viewport, the
// coordinate space and the raster primitive.
#include "device/picture.h"
#include "port/last_reason.h"

#include <kuvet/device.h>
#include <kuvet/memory.h>
#include <kuvet/status.h>

#include "device/driver_calls.h"

#include <cstdint>
#include <cstring>

namespace {

using namespace kv::device;

// A pending driver error after a begin call is reported here once and
// returned; whether to go on is the caller's decision.
int32_t reportPending(FILTERCONTEXT *ctx) {
    const int32_t code = cgierror(ctx, nullptr);
    if (code != 0)
        qelgen_error(ctx, code, 0, nullptr);
    return code;
}

COLORREC colorRecord(const uint8_t *rgb) {
    COLORREC record{};
    record.red = rgb[0];
    record.green = rgb[1];
    record.blue = rgb[2];
    return record;
}

int32_t reportNoMemory(FILTERCONTEXT *ctx) {
    qelgen_error(ctx, KUVET_STATUS_NO_MEMORY, 0, nullptr);
    return KUVET_STATUS_NO_MEMORY;
}

} // namespace

extern "C" {

int32_t BeginPic(FILTERCONTEXT *ctx, const char *name) {
    kv::ReasonScope scope;
    drvBeginPicture(ctx->pDriver, name);
    return reportPending(ctx);
}

int32_t BeginPicBody(FILTERCONTEXT *ctx) {
    kv::ReasonScope scope;
    drvBeginPictureBody(ctx->pDriver);
    return reportPending(ctx);
}

int32_t EndPic(FILTERCONTEXT *ctx) {
    drvEndPicture(ctx->pDriver);
    return 0;
}

int32_t SetBackgroundColor(FILTERCONTEXT *ctx, const uint8_t rgb[3]) {
    const COLORREC record = colorRecord(rgb);
    drvBackgroundColor(ctx->pDriver, &record);
    return 0;
}

// The records are sized in 64 bits: a negative count or one whose records
// would not fit in 32 bits is refused as exhausted memory, never allocated
// short and then overrun.
int32_t SetColorTable(FILTERCONTEXT *ctx, int32_t first, int32_t count, const uint8_t *rgb) {
    kv::ReasonScope scope;
    const int64_t bytes = int64_t{count} * int64_t{sizeof(COLORREC)};
    if (count < 0 || bytes > int64_t{UINT32_MAX})
        return reportNoMemory(ctx);
    auto *records = static_cast<COLORREC *>(memalloc(static_cast<uint32_t>(bytes)));
    if (records == nullptr)
        return reportNoMemory(ctx);
    for (int32_t i = 0; i < count; ++i)
        records[i] = colorRecord(rgb + 3 * int64_t{i});
    const auto start = static_cast<int16_t>(first);
    drvColorTable(ctx->pDriver, &start, static_cast<int16_t>(count), records);
    void *block = records;
    if_free(&block);
    return 0;
}

void SetViewport(FILTERCONTEXT *ctx, int32_t form, const COORDCELL rect[4], int32_t mode) {
    COORDCELL copy[4];
    std::memset(copy, 0, sizeof copy); // integer cells carry zeros past their first two bytes
    for (int i = 0; i < 4; ++i) {
        if (form == 0)
            copy[i].i = rect[i].i;
        else
            copy[i].d = rect[i].d;
    }
    if (static_cast<int16_t>(mode) != 1) {
        const double unitScale[2] = {1.0, 1.0};
        drvScalingMode(ctx->pDriver, static_cast<int16_t>(mode), unitScale);
    }
    drvDeviceViewport(ctx->pDriver, copy);
}

} // extern "C"

namespace kv::device {

using namespace kv::device;

void sendHostTexts(FILTERCONTEXT *ctx) {
    drvHostTexts(ctx->pDriver, ctx->szHostText1, ctx->szHostText2, ctx->szHostText3);
}

void setVdcType(FILTERCONTEXT *ctx, int16_t type) {
    drvVdcType(ctx->pDriver, type);
}

void setVdcExtent(FILTERCONTEXT *ctx, const COORDCELL rect[4]) {
    drvVdcExtent(ctx->pDriver, rect);
}

void setScalingMode(FILTERCONTEXT *ctx, int16_t mode, const double pair[2]) {
    drvScalingMode(ctx->pDriver, mode, pair);
}

void beginRaster(FILTERCONTEXT *ctx, const COORDCELL corners[6], const CELL counts[2],
                 const CELL *precision, bool direct, const CELL *mode) {
    drvBeginRaster(ctx->pDriver, corners, counts, precision, direct ? 1 : 0, mode);
}

void sendRasterRows(FILTERCONTEXT *ctx, const COORDCELL corners[6], const CELL counts[2],
                    const CELL *precision, const uint8_t *rows) {
    drvRasterRows(ctx->pDriver, corners, counts, precision, rows);
}

void endRaster(FILTERCONTEXT *ctx) {
    drvEndRaster(ctx->pDriver);
}

} // namespace kv::device
