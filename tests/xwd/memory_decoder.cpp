/*
 * Turns the bytes of a file into RGB through one entry point, DecodeInMemory, which checks the
 * header, builds the colour tables and then picks one of two paths by visual class. Indexed
 * pictures are decoded one output row at a time and looked up in the table by pixel value. Direct
 * pictures are first gathered as 32-bit pixel values and then converted in one call. Both paths
 * step through planes and rows with the same offset arithmetic and give up as soon as a row's kept
 * bytes run past the end of the file.
 */
#include "xwd/memory_decoder.h"

#include "filter/color_entry.h"
#include "filter/header.h"
#include "filter/raster.h"
#include "filter/row_unpack.h"
#include "filter/true_color.h"

#include <cstring>

namespace kv::test {

using namespace kv::xwd;

namespace {

// Assembles the value byte by byte, so neither host byte order nor alignment matters: 00 00 01 02
// gives 258.
uint32_t Be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Pixel values of the whole picture, one uint32 each.
bool ReadValues(const std::vector<uint8_t> &file, const XWDHEADER &h, size_t rasterStart,
                std::vector<uint32_t> *values) {
    const StoredRows rows = DescribeStoredRows(h);
    // Each plane visits the same rows again, so the values start at zero and are not cleared
    // between planes.
    values->assign(size_t{rows.width} * rows.height, 0);
    std::vector<uint8_t> bits((rows.width + 7) / 8 + 4);
    for (uint32_t p = 0; p < rows.planes; ++p) {
        for (uint32_t y = 0; y < rows.height; ++y) {
            // Planes lie one after another, each with all its rows. With 10 rows of 8 bytes, row 2
            // of plane 1 starts (10 + 2) * 8 = 96 bytes after rasterStart, plus leadBytes.
            const size_t at =
                rasterStart + (size_t{p} * rows.height + y) * rows.bytesPerLine + rows.leadBytes;
            // Only the kept bytes must be present; a file may end inside the skipped tail of its
            // last row.
            if (at + rows.keptBytes > file.size())
                return false;
            uint32_t *row = values->data() + size_t{y} * rows.width;
            if (rows.planes == 1) {
                ReadPixelValues(file.data() + at, rows.keptBytes, rows, row);
            } else {
                UnpackBitRow(file.data() + at, rows.keptBytes, rows, bits.data());
                MergePlaneIntoValues(bits.data(), rows.width, p, rows.depth, row);
            }
        }
    }
    return true;
}

// Indexed rows exactly as the driver would get them, then looked up.
bool DecodeIndexed(const std::vector<uint8_t> &file, const XWDHEADER &h, size_t rasterStart,
                   const std::vector<uint8_t> &table, RgbImage *image) {
    const StoredRows rows = DescribeStoredRows(h);
    const uint32_t bits = IndexedOutputBits(h);
    std::vector<uint8_t> out(OutputRowBytes(rows.width, bits) + 4);
    std::vector<uint8_t> plane((rows.width + 7) / 8 + 4);
    for (uint32_t y = 0; y < rows.height; ++y) {
        // Planes accumulate in this row and a short copy leaves its end untouched, so without
        // clearing, pixels of the previous row would show through.
        std::fill(out.begin(), out.end(), 0);
        for (uint32_t p = 0; p < rows.planes; ++p) {
            const size_t at =
                rasterStart + (size_t{p} * rows.height + y) * rows.bytesPerLine + rows.leadBytes;
            if (at + rows.keptBytes > file.size())
                return false;
            // Kept bytes can include padding beyond the output row, hence the limit on the direct
            // copy: 200 kept bytes into a 100-byte row with its 4 spare bytes copy 104.
            if (rows.planes == 1) {
                if (IndexedRowPassesThrough(rows))
                    std::memcpy(out.data(), file.data() + at,
                                std::min<size_t>(rows.keptBytes, out.size()));
                else
                    UnpackIndexedRow(file.data() + at, rows.keptBytes, rows, out.data());
            } else {
                UnpackBitRow(file.data() + at, rows.keptBytes, rows, plane.data());
                MergePlaneIntoRow(plane.data(), rows.width, p, rows.depth, bits, out.data());
            }
        }
        uint8_t *dst = image->pixels.data() + size_t{y} * rows.width * 3;
        for (uint32_t x = 0; x < rows.width; ++x, dst += 3) {
            if (bits == 24) {
                std::memcpy(dst, out.data() + 3 * x, 3);
                continue;
            }
            // The leftmost pixel sits in the high bits. Of a byte 0xA3, 4-bit pixels are 10 and
            // then 3; at 1 bit, x = 9 reads bit 6 of byte 1.
            uint32_t index = 0;
            if (bits == 8)
                index = out[x];
            else if (bits == 4)
                index = (out[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
            else
                index = (out[x / 8] >> (7 - x % 8)) & 1;
            // An index without a complete table entry becomes black: a 6-byte table serves indices
            // 0 and 1 only.
            if (3 * index + 2 < table.size())
                std::memcpy(dst, table.data() + 3 * index, 3);
            else
                std::memset(dst, 0, 3);
        }
    }
    return true;
}

} // namespace

int32_t DecodeInMemory(const std::vector<uint8_t> &file, bool extended, RgbImage *image,
                       std::string *why) {
    // The header is 25 words of 4 bytes. A shorter file returns -23 and leaves `why` alone.
    if (file.size() < 100)
        return -23;
    uint32_t words[25];
    for (int i = 0; i < 25; ++i)
        words[i] = Be32(file.data() + 4 * i);
    XWDHEADER h;
    std::memcpy(&h, words, sizeof h);
    const HeaderFault fault = ValidateHeader(h, extended);
    if (fault != HeaderFault::kAccepted) {
        *why = HeaderFaultText(fault);
        return -24;
    }
    const size_t mapStart = h.header_size;
    const size_t rasterStart = mapStart + size_t{12} * h.ncolors;
    // Once this holds, the entry loop below can read all its 12-byte entries without further
    // checks. 256 colours after a 100-byte header put the raster at 3172.
    if (rasterStart > file.size())
        return -1;

    // Colour entries in file order and the table indexed by pixel value.
    const uint32_t slots = ColorSlots(h);
    std::vector<uint8_t> ordered(size_t{3} * h.ncolors);
    std::vector<uint8_t> table(size_t{3} * slots);
    for (uint32_t i = 0; i < h.ncolors; ++i) {
        const uint8_t *e = file.data() + mapStart + 12 * size_t{i};
        ColorEntryRgb(e + 4, ordered.data() + 3 * i);
        // An entry whose pixel value has no slot stays in `ordered` but not in `table`. If two
        // entries name the same pixel, the later one wins; slots that no entry names stay black.
        const uint32_t pixel = Be32(e);
        if (pixel < slots)
            std::memcpy(table.data() + 3 * pixel, ordered.data() + 3 * i, 3);
    }
    // Grey pictures without colour entries get a ramp instead; depth 4 needs 16 levels, or 48
    // table bytes.
    if (h.visual_class == kStaticGray && h.ncolors == 0 && h.pixmap_depth <= 8) {
        const uint32_t levels = 1u << h.pixmap_depth;
        if (table.size() < 3 * levels)
            table.resize(3 * levels);
        FillGreyRamp(table.data(), levels);
    }

    image->width = h.pixmap_width;
    image->height = h.pixmap_height;
    image->pixels.assign(size_t{image->width} * image->height * 3, 0);
    if (!IsDirectClass(h.visual_class))
        return DecodeIndexed(file, h, rasterStart, table, image) ? 0 : -1;

    std::vector<uint32_t> values;
    if (!ReadValues(file, h, rasterStart, &values))
        return -1;
    TRUECOLORMAP map;
    // DirectColor takes its entries in file order, not the table indexed by pixel value.
    const bool direct = h.visual_class == kDirectColor && h.ncolors > 0;
    if (!InitTrueColorMap(&map, h, direct ? ordered.data() : nullptr, h.ncolors))
        return -1;
    ConvertPixels(map, values.data(), static_cast<uint32_t>(values.size()), image->pixels.data());
    FreeTrueColorMap(&map);
    return 0;
}

} // namespace kv::test
