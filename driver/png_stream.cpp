/*
 * Turns rows in their final form into a PNG file. Each row is filtered against the one above and
 * written to ParallelDeflate, which hands compressed pieces back through piece(), where they
 * gather in idat_ until an IDAT chunk is due. begin() must have succeeded before row() or
 * finish(), since both use deflate_ without a check.
 */
#include "driver/png_stream.h"

#include <kuvet/driver.h>

#include <new>
#include <stdlib.h>
#include <string.h>

namespace vordel {

PngStream::~PngStream() {
    // The compressor was given this object as its sink, so it goes before the buffer that piece()
    // fills.
    delete deflate_;
    free(previous_);
    free(idat_);
}

int16_t PngStream::begin(const PngLayout &layout, const DeflatePlan &plan, int threads) {
    rowBytes_ = layout.rowBytes;
    // One filter byte precedes each row: 100 rows of 300 bytes make 30,100. The height is widened
    // first so that the product is taken in 64 bits.
    streamBytes_ = uint64_t(layout.header.height) * (rowBytes_ + 1);
    previous_ = static_cast<uint8_t *>(malloc(rowBytes_));
    idat_ = static_cast<uint8_t *>(malloc(kIdatBytes));
    if (previous_ == nullptr || idat_ == nullptr ||
        !filter_.begin(layout.filters, rowBytes_, layout.bytesPerPixel))
        return DRV_ERR_NO_MEMORY;
    writePngStart(out_, layout.header);
    if (layout.header.colourType == kPngPalette)
        writePalette(out_, layout.palette, layout.paletteSize);
    deflate_ = new (std::nothrow)
        ParallelDeflate(*this, plan, compressorShape(threads, streamBytes_, plan.chunkSize));
    if (deflate_ == nullptr)
        return DRV_ERR_NO_MEMORY;
    // A reportTo() call made before this point only stored the host and the flag; here it takes
    // effect.
    if (reporting_)
        deflate_->reportTo(host_, streamBytes_);
    else
        deflate_->pollWhileWaiting(host_, streamBytes_);
    const int16_t status = deflate_->begin();
    if (status != 0)
        return status;
    return out_.failed() ? DRV_ERR_WRITE : 0;
}

void PngStream::writeIdat(const uint8_t *data, size_t size, const uint8_t *more, size_t moreSize) {
    ChunkWriter chunk(out_, "IDAT", size + moreSize);
    chunk.part(data, size);
    if (moreSize > 0)
        chunk.part(more, moreSize);
    chunk.end();
}

// Pieces are gathered until the next would not fit; one larger than the
// whole buffer goes out as an IDAT of its own.  The stream's last piece
// (the one with the trailer) writes what is gathered.
bool PngStream::piece(const uint8_t *data, size_t size, const uint8_t *trailer,
                      size_t trailerSize) {
    const size_t whole = size + trailerSize;
    // With 200,000 bytes gathered, a piece of 70,000 would pass 262,144, so the 200,000 go out
    // first.
    if (idatSize_ + whole > kIdatBytes && idatSize_ > 0) {
        writeIdat(idat_, idatSize_);
        idatSize_ = 0;
    }
    // The buffer is empty here, so writing directly keeps the stream's order.
    if (whole > kIdatBytes) {
        writeIdat(data, size, trailer, trailerSize);
    } else {
        memcpy(idat_ + idatSize_, data, size);
        if (trailerSize > 0)
            memcpy(idat_ + idatSize_ + size, trailer, trailerSize);
        idatSize_ += whole;
    }
    if (trailer != nullptr && idatSize_ > 0) {
        writeIdat(idat_, idatSize_);
        idatSize_ = 0;
    }
    return !out_.failed();
}

int16_t PngStream::row(const uint8_t *packed) {
    const uint8_t *filtered = filter_.apply(packed, havePrevious_ ? previous_ : nullptr);
    const int16_t status = deflate_->write(filtered, rowBytes_ + 1);
    // Copied only after filtering, which still needed the old row, and copied unfiltered, as PNG
    // predicts from the raw bytes above.
    memcpy(previous_, packed, rowBytes_);
    havePrevious_ = true;
    if (status != 0)
        return status;
    return out_.failed() ? DRV_ERR_WRITE : 0;
}

void PngStream::reportTo(HostPoll host) {
    host_ = host;
    reporting_ = true;
    if (deflate_ != nullptr)
        deflate_->reportTo(host_, streamBytes_);
}

int16_t PngStream::finish() {
    const int16_t status = deflate_->finish();
    if (status != 0)
        return status;
    writePngEnd(out_);
    return out_.failed() ? DRV_ERR_WRITE : 0;
}

} // namespace vordel
