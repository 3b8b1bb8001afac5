/*
 * Tests whether numbering palette entries by first use makes the picture's rows compress smaller.
 * orderOfFirstUse packs rows one at a time to build the new numbering. choosePaletteOrder then
 * writes the same sampled rows into two streams, one in each numbering, and lets deflatedSizes
 * compare them. The row buffer and both streams belong to Buffers, which frees them on every
 * return.
 */
#include "driver/palette_order.h"

#include <stdlib.h>
#include <string.h>

namespace vordel {
namespace {

constexpr int kBlocks = 4;
constexpr size_t kBlockBytes = 16 * 1024;

struct Buffers {
    uint8_t *row = nullptr;
    uint8_t *stream[2] = {nullptr, nullptr}; // present order, first use
    ~Buffers() { free(row), free(stream[0]), free(stream[1]); }
};

// newIndex of every entry: those the rows use, in the order they first do,
// then the rest in their present order.  False when that is the present
// order.
bool orderOfFirstUse(size_t rowBytes, int rows, int paletteSize, PackRow pack, void *context,
                     uint8_t *row, uint8_t newIndex[256]) {
    bool seen[256] = {};
    int next = 0;
    // Stops reading rows once every entry has its number, as later rows cannot change the order.
    for (int r = 0; r < rows && next < paletteSize; ++r) {
        pack(context, r, row);
        for (size_t x = 0; x < rowBytes; ++x)
            if (!seen[row[x]]) {
                seen[row[x]] = true;
                newIndex[row[x]] = uint8_t(next++);
            }
    }
    // Unused entries get numbers too, so newIndex stays a full permutation of the palette.
    for (int i = 0; i < paletteSize; ++i)
        if (!seen[i])
            newIndex[i] = uint8_t(next++);
    for (int i = 0; i < paletteSize; ++i)
        if (newIndex[i] != i)
            return true;
    return false;
}

} // namespace

PaletteOrderResult choosePaletteOrder(size_t rowBytes, int rows, int paletteSize, PackRow pack,
                                      void *context, const DeflateSettings &settings) {
    PaletteOrderResult result;
    // Each row takes one more byte for its filter type. Rows of 1920 bytes give 16384 / 1921 = 8
    // rows a block, so the picture needs at least 32 rows to be tried.
    int blockRows = int(kBlockBytes / (rowBytes + 1));
    blockRows = blockRows < 2 ? 2 : blockRows;
    Buffers b;
    const size_t streamBytes = size_t(kBlocks * blockRows) * (rowBytes + 1);
    b.row = static_cast<uint8_t *>(malloc(rowBytes));
    if (b.row == nullptr)
        return result;
    if (rows < kBlocks * blockRows ||
        !orderOfFirstUse(rowBytes, rows, paletteSize, pack, context, b.row, result.newIndex)) {
        result.ok = true; // too small a picture to tell, or nothing to renumber
        return result;
    }
    b.stream[0] = static_cast<uint8_t *>(malloc(streamBytes));
    b.stream[1] = static_cast<uint8_t *>(malloc(streamBytes));
    if (b.stream[0] == nullptr || b.stream[1] == nullptr)
        return result;
    size_t at = 0;
    for (int block = 0; block < kBlocks; ++block) {
        // Spreads the blocks from the first row to the last: 1080 rows in blocks of 8 start at 0,
        // 357, 714 and 1072. The size check above keeps them from overlapping, and the 64-bit
        // product cannot overflow.
        const int first = int(int64_t(rows - blockRows) * block / (kBlocks - 1));
        for (int r = first; r < first + blockRows; ++r, at += rowBytes + 1) {
            pack(context, r, b.row);
            b.stream[0][at] = b.stream[1][at] = 0; // unfiltered, as palettes are written
            memcpy(b.stream[0] + at + 1, b.row, rowBytes);
            for (size_t x = 0; x < rowBytes; ++x)
                b.stream[1][at + 1 + x] = result.newIndex[b.row[x]];
        }
    }
    size_t sizes[2] = {0, 0};
    const uint8_t *const streams[2] = {b.stream[0], b.stream[1]};
    result.ok = deflatedSizes(settings, streams, at, sizes);
    // A tie keeps the present order. newIndex stays filled in either way, so renumber must be
    // checked before it is used.
    result.renumber = result.ok && sizes[1] < sizes[0];
    return result;
}

} // namespace vordel
