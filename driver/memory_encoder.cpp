/*
 * Converts each band into a buffer of its own and passes it to the host's pfnRows callback, after
 * begin() has described the picture through pfnBegin. Indexed pixels become one byte each and
 * direct ones stay three, with no padding between output rows. The buffer grows to the largest
 * band seen and is reused until the destructor frees it.
 */
#include "driver/memory_encoder.h"

#include <stdlib.h>
#include <string.h>

namespace vordel {
namespace {

// One row of packed indices (MSB first) as one index per byte.
void widenIndices(int bits, int columns, const uint8_t *src, uint8_t *indices) {
    if (bits == 8) {
        memcpy(indices, src, size_t(columns));
        return;
    }
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int x = 0; x < columns; ++x) {
        // The first pixel sits in the highest bits. With 2 bits, pixel 5 is in byte 1 at shift 8 -
        // 2 * (1 + 1) = 4, and the mask 3 keeps its two bits.
        int shift = 8 - bits * (x % perByte + 1);
        indices[x] = uint8_t((src[x / perByte] >> shift) & mask);
    }
}

} // namespace

bool memoryOutputOf(intptr_t deviceValue, DRVMEMORYOUTPUT &record) {
    const auto *host = reinterpret_cast<const DRVMEMORYOUTPUT *>(deviceValue);
    // cbSize is tested before the callbacks are read, since a shorter record may end before them.
    if (host == nullptr || host->cbSize < sizeof(DRVMEMORYOUTPUT) || host->pfnBegin == nullptr ||
        host->pfnRows == nullptr)
        return false;
    record = *host;
    return true;
}

MemoryEncoder::~MemoryEncoder() {
    free(band_);
}

int16_t MemoryEncoder::begin(const RasterShape &shape, const Palette &palette) {
    shape_ = shape;
    bytesPerPixel_ = shape.indexed ? 1 : 3;
    DRVMEMORYPICTURE picture{};
    picture.nWidth = shape.columns;
    picture.nHeight = shape.rows;
    picture.nBytesPerPixel = bytesPerPixel_;
    picture.nSourceBits = shape.bits;
    if (shape.indexed) {
        picture.nColors = 1 << shape.bits;
        picture.lpColorTable = &palette.rgb[0][0];
    }
    return host_.pfnBegin(host_.lpContext, &picture) == 0 ? 0 : DRV_ERR_WRITE;
}

bool MemoryEncoder::reserve(size_t bytes) {
    if (bytes <= capacity_)
        return true;
    void *grown = realloc(band_, bytes);
    // A failed realloc leaves the old block in place, still owned by band_.
    if (grown == nullptr)
        return false;
    band_ = static_cast<uint8_t *>(grown);
    capacity_ = bytes;
    return true;
}

int16_t MemoryEncoder::writeRow(const uint8_t *row) {
    return writeBand(row, 1, shape_.stride);
}

int16_t MemoryEncoder::writeBand(const uint8_t *rows, int count, size_t rowStride) {
    if (count == 0)
        return 0;
    const size_t stride = size_t(shape_.columns) * size_t(bytesPerPixel_);
    if (!reserve(stride * size_t(count)))
        return DRV_ERR_NO_MEMORY;
    for (int r = 0; r < count; ++r) {
        const uint8_t *src = rows + size_t(r) * rowStride;
        uint8_t *dst = band_ + size_t(r) * stride;
        if (shape_.indexed)
            widenIndices(shape_.bits, shape_.columns, src, dst);
        else
            memcpy(dst, src, stride);
    }
    // The host is told the band's first row, so it is taken before the count moves on.
    const int firstRow = rowsSent_;
    rowsSent_ += count;
    return host_.pfnRows(host_.lpContext, firstRow, count, band_, stride) == 0 ? 0 : DRV_ERR_WRITE;
}

} // namespace vordel
