/*
 * Writes PNG framing straight to the output: a ChunkWriter sends length and type when constructed,
 * then the data parts, then the checksum, with nothing buffered. The length therefore goes out
 * before any data, and the parts must add up to exactly that many bytes. A running CRC links the
 * three steps, so end() has to come last, once per chunk.
 */
#include "driver/png_chunks.h"

#include <zlib.h>

namespace vordel {
namespace {

void bigEndian32(uint8_t *out, uint32_t value) {
    out[0] = uint8_t(value >> 24);
    out[1] = uint8_t(value >> 16);
    out[2] = uint8_t(value >> 8);
    out[3] = uint8_t(value);
}

} // namespace

ChunkWriter::ChunkWriter(OutputFile &out, const char type[4], size_t length) : out_(out) {
    uint8_t start[8];
    bigEndian32(start, uint32_t(length));
    for (int i = 0; i < 4; ++i)
        start[4 + i] = uint8_t(type[i]);
    out_.write(start, sizeof start);
    // The CRC covers type and data but not the length, so it starts at byte 4.
    crc_ = uint32_t(crc32(0L, start + 4, 4));
}

void ChunkWriter::part(const void *data, size_t size) {
    out_.write(data, size);
    crc_ = uint32_t(crc32_z(crc_, static_cast<const Bytef *>(data), size));
}

void ChunkWriter::end() {
    uint8_t crc[4];
    bigEndian32(crc, crc_);
    out_.write(crc, sizeof crc);
}

void writePngStart(OutputFile &out, const PngHeader &header) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.write(kSignature, sizeof kSignature);
    uint8_t data[13] = {};
    bigEndian32(data, header.width);
    bigEndian32(data + 4, header.height);
    data[8] = header.bitDepth;
    data[9] = header.colourType;
    // data[10..12]: deflate compression, adaptive filtering, no interlace
    ChunkWriter chunk(out, "IHDR", sizeof data);
    chunk.part(data, sizeof data);
    chunk.end();
}

void writePalette(OutputFile &out, const uint8_t (*rgb)[3], int count) {
    ChunkWriter chunk(out, "PLTE", size_t(count) * 3);
    chunk.part(rgb, size_t(count) * 3);
    chunk.end();
}

void writePngEnd(OutputFile &out) {
    // With no data, the CRC is that of the four type bytes alone.
    ChunkWriter chunk(out, "IEND", 0);
    chunk.end();
}

} // namespace vordel
