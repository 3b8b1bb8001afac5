#include "driver/device.h"

#include "driver/memory_encoder.h"

#include <stdio.h>
#include <zlib.h>

namespace vordel {

int16_t Device::open(const char *target, const char *format, intptr_t deviceValue,
                     const HOSTSTATUS *host) {
    abandon();
    sentenceCode_ = 0;
    sentence_[0] = '\0';
    host_ = HostPoll(host);
    int16_t status = parseOutputFormat(format, format_);
    if (status != 0)
        return status;
    if (format_.kind == FormatKind::Memory)
        status = memoryOutputOf(deviceValue, memory_) ? 0 : int16_t(DRV_ERR_CREATE);
    else
        status = out_.open(target);
    if (status != 0)
        return status;
    open_ = true;
    return 0;
}

int16_t Device::fail(int16_t code, int16_t slot) {
    if (!failed_)
        noteSentence(code);
    errors_->push(code, slot);
    failed_ = true;
    return code;
}

void Device::noteSentence(int16_t code) {
    const char *text = encoder_ != nullptr ? encoder_->sentence() : "";
    if (text[0] == '\0')
        return;
    snprintf(sentence_, sizeof sentence_, "%s", text);
    sentenceCode_ = code;
}

int16_t Device::beginRaster(const CELL *counts, const CELL *precision, const Palette &palette) {
    if (!open_ || rasterBegun_)
        return fail(DRV_ERR_GEOMETRY, DRV_BEGIN_RASTER);
    rasterBegun_ = true;
    if (!shapeFromCells(counts, precision, shape_))
        return fail(DRV_ERR_GEOMETRY, DRV_BEGIN_RASTER);
    if (tracing() || failed_)
        return 0;
    palette_ = palette;
    encoder_ = newEncoder(format_, EncoderTarget{out_, memory_, host_});
    if (encoder_ == nullptr)
        return fail(DRV_ERR_NO_MEMORY, DRV_BEGIN_RASTER);
    int16_t status = encoder_->begin(shape_, palette_);
    return status ? fail(status, DRV_BEGIN_RASTER) : 0;
}

int16_t Device::rasterRows(const CELL *counts, const CELL *precision, const uint8_t *rows,
                           std::optional<uint32_t> *crc) {
    if (!open_ || !rasterBegun_ || rasterEnded_)
        return fail(DRV_ERR_GEOMETRY, DRV_RASTER_ROWS);
    if (shape_.rows == 0)
        return 0; // the begin call was refused and has been reported
    if (!bandAgrees(shape_, counts, precision) || counts[1].v > shape_.rows - rowsReceived_ ||
        (rows == nullptr && counts[1].v > 0))
        return fail(DRV_ERR_GEOMETRY, DRV_RASTER_ROWS);
    int count = counts[1].v;
    if (crc != nullptr)
        *crc = bandCrc(shape_, rows, count);
    rowsReceived_ += count;
    if (tracing() || failed_)
        return 0;
    int16_t status = encoder_->writeBand(rows, count, shape_.stride);
    if (status == 0 && rowsReceived_ == shape_.rows) {
        status = encoder_->finish();
        if (status == 0 && !out_.flush())
            status = DRV_ERR_WRITE;
        finished_ = status == 0;
    }
    return status ? fail(status, DRV_RASTER_ROWS) : 0;
}

// A raster that ends before its last row never finishes the encoder, so the
// picture is discarded at the close.  No error is queued for it: the filter
// ends a raster early only after it stopped for a reason of its own (the user
// cancelled, the input ran short) that it reports itself, and a queued error
// would reach the host as a second, misleading report.
int16_t Device::endRaster() {
    if (!open_ || !rasterBegun_ || rasterEnded_)
        return fail(DRV_ERR_GEOMETRY, DRV_END_RASTER);
    rasterEnded_ = true;
    return 0;
}

int16_t Device::flushOutput(int16_t slot) {
    if (!open_ || failed_)
        return 0;
    out_.flush();
    return checkOutput(slot);
}

int16_t Device::checkOutput(int16_t slot) {
    if (!open_ || failed_ || !out_.failed())
        return 0;
    return fail(DRV_ERR_WRITE, slot);
}

// A trace is a record of the calls, kept whatever became of the picture;
// an image only when all of it arrived and nothing failed.
bool Device::endedWell() const {
    if (out_.failed())
        return false;
    return tracing() || (finished_ && !failed_);
}

int16_t Device::close() {
    if (!open_)
        return 0;
    int16_t status = 0;
    // What the in-memory output handed over is the host's already.
    if (!inMemory() && endedWell())
        status = out_.commit();
    else
        out_.discard();
    reset();
    return status;
}

void Device::abandon() {
    out_.discard();
    reset();
}

void Device::reset() {
    delete encoder_;
    encoder_ = nullptr;
    open_ = false;
    memory_ = DRVMEMORYOUTPUT{};
    shape_ = RasterShape{};
    rasterBegun_ = rasterEnded_ = finished_ = failed_ = false;
    rowsReceived_ = 0;
}

uint32_t bandCrc(const RasterShape &shape, const uint8_t *rows, int count) {
    uLong crc = crc32(0L, Z_NULL, 0);
    int usedBits = int((size_t(shape.columns) * size_t(shape.bits)) % 8);
    for (int r = 0; r < count; ++r) {
        const uint8_t *row = rows + size_t(r) * shape.stride;
        if (usedBits == 0) {
            crc = crc32(crc, row, uInt(shape.rowBytes));
            continue;
        }
        crc = crc32(crc, row, uInt(shape.rowBytes - 1));
        uint8_t last = uint8_t(row[shape.rowBytes - 1] & (0xFF00u >> usedBits));
        crc = crc32(crc, &last, 1);
    }
    return uint32_t(crc);
}

uint32_t colorTableCrc(const COLORREC *records, int count) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int i = 0; records != nullptr && i < count; ++i) {
        const uint8_t rgb[3] = {records[i].red, records[i].green, records[i].blue};
        crc = crc32(crc, rgb, 3);
    }
    return uint32_t(crc);
}

} // namespace vordel
