// PNG's framing: the signature and chunks (length, type, data, CRC-32),
// written to the output as they are made.  The driver writes its own
// chunks because its IDAT data is compressed elsewhere, in parallel.
#ifndef KUVET_DRIVER_PNG_CHUNKS_H
#define KUVET_DRIVER_PNG_CHUNKS_H

#include "driver/output_file.h"

#include <stddef.h>
#include <stdint.h>

namespace vordel {

// PNG colour types the driver writes.
enum PngColourType : uint8_t { kPngGrey = 0, kPngRgb = 2, kPngPalette = 3 };

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 8;
    uint8_t colourType = kPngRgb;
};

// One chunk written in pieces: begin with the whole data length, then the
// data in any number of parts, then end (the CRC).
class ChunkWriter {
  public:
    ChunkWriter(OutputFile &out, const char type[4], size_t length);
    void part(const void *data, size_t size);
    void end();

  private:
    OutputFile &out_;
    uint32_t crc_;
};

// The signature and IHDR.
void writePngStart(OutputFile &out, const PngHeader &header);
// PLTE with `count` red, green, blue entries.
void writePalette(OutputFile &out, const uint8_t (*rgb)[3], int count);
void writePngEnd(OutputFile &out);

} // namespace vordel

#endif
