// Stored XWD rows to driver rows and pixel values.
#include "filter/row_unpack.h"

#include <array>
#include <cstring>

namespace kv::xwd {

namespace {

// Converts stored rows along two paths. Chunky rows become packed driver rows in unpackIndexedRow
// or 32-bit values in readPixelValues. Plane rows go through unpackBitRow first, and the merge
// functions then OR them in one plane at a time, so the destination must be zeroed before the
// first plane. BitRow settles unit and bit order for both paths. Nothing is kept between calls;
// the only shared data is the constant table built here.
constexpr std::array<uint8_t, 256> makeReversedBytes() {
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        // Bit b of v moves to bit 7 - b, so 0x06 becomes 0x60.
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (v & (1u << b))
                r |= 0x80u >> b;
        table[v] = static_cast<uint8_t>(r);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kReversed = makeReversedBytes();

// Byte j of a bit row rewritten most significant bit first: the bytes of
// each unit reordered so that the first pixel's byte comes first, and the
// bits of each byte reversed when the first pixel is the least significant.
// Bytes beyond the row read as zero (a last unit cut short by
// bytes_per_line).
class BitRow {
  public:
    // When byte and bit order agree, the byte holding a unit's first pixel already comes first in
    // the file. Only when they differ are the bytes of a unit mirrored, and one-byte units have
    // nothing to mirror.
    BitRow(const uint8_t *src, uint32_t srcBytes, const StoredRows &rows)
        : src_(src), srcBytes_(srcBytes), unit_(rows.unitBytes),
          swap_(rows.lsbByteOrder != rows.lsbBitOrder && rows.unitBytes > 1),
          reverse_(rows.lsbBitOrder) {}

    uint8_t byte(uint64_t j) const {
        uint64_t index = j;
        if (swap_) {
            const uint64_t within = j % unit_;
            // With 4-byte units, j = 5 is byte 1 of the second unit and reads index 4 + 2 = 6.
            index = j - within + (unit_ - 1 - within);
        }
        // The test follows the swap because the swap can move an index past the end: in a 6-byte
        // row with 4-byte units, j = 4 maps to 7 and reads as zero.
        if (index >= srcBytes_)
            return 0;
        const uint8_t b = src_[index];
        return reverse_ ? kReversed[b] : b;
    }

    unsigned bit(uint64_t n) const { return (byte(n / 8) >> (7 - n % 8)) & 1u; }

  private:
    const uint8_t *src_;
    uint32_t srcBytes_;
    uint32_t unit_;
    bool swap_;
    bool reverse_;
};

// Nibble n of a row of 4-bit pixels: byte order MSBFirst puts the even pixel
// in the high nibble, LSBFirst in the low one.
unsigned nibble(const uint8_t *src, uint32_t srcBytes, bool lsbFirst, uint64_t n) {
    if (n / 2 >= srcBytes)
        return 0;
    const uint8_t b = src[n / 2];
    const bool high = (n % 2 == 0) != lsbFirst;
    return high ? b >> 4 : b & 0x0Fu;
}

uint32_t loadBytes(const uint8_t *p, uint32_t count, bool lsbFirst) {
    uint32_t v = 0;
    if (lsbFirst) {
        for (uint32_t i = count; i-- > 0;)
            v = (v << 8) | p[i];
    } else {
        for (uint32_t i = 0; i < count; ++i)
            v = (v << 8) | p[i];
    }
    return v;
}

void readWholeBytePixels(const uint8_t *src, uint32_t srcBytes, const StoredRows &rows,
                         uint32_t *values) {
    const uint32_t size = rows.pixelBits / 8;
    const uint64_t first = rows.firstBit / 8;
    const uint64_t end = first + uint64_t{rows.width} * size;
    // One check covers the whole row here. Otherwise the loop at the end tests each pixel, and one
    // that is not entirely present becomes 0: of three 2-byte pixels in 5 bytes, the third needs
    // bytes 4 and 5 and is lost.
    if (end <= srcBytes) {
        const uint8_t *p = src + first;
        if (size == 4 && rows.lsbByteOrder) {
            for (uint32_t x = 0; x < rows.width; ++x, p += 4)
                values[x] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                            uint32_t{p[3]} << 24;
        } else if (size == 1) {
            for (uint32_t x = 0; x < rows.width; ++x)
                values[x] = p[x];
        } else {
            for (uint32_t x = 0; x < rows.width; ++x, p += size)
                values[x] = loadBytes(p, size, rows.lsbByteOrder);
        }
        return;
    }
    for (uint32_t x = 0; x < rows.width; ++x) {
        const uint64_t at = first + uint64_t{x} * size;
        values[x] = at + size <= srcBytes ? loadBytes(src + at, size, rows.lsbByteOrder) : 0;
    }
}

} // namespace

bool bitRowIsMsbFirst(const StoredRows &rows) {
    // These are the conditions under which BitRow neither swaps nor reverses, so unpackBitRow can
    // copy the bytes directly.
    return !rows.lsbBitOrder && (!rows.lsbByteOrder || rows.unitBytes == 1);
}

void unpackBitRow(const uint8_t *src, uint32_t srcBytes, const StoredRows &rows, uint8_t *dst) {
    const uint32_t outBytes = (rows.width + 7) / 8;
    if (outBytes == 0)
        return;
    const BitRow bits(src, srcBytes, rows);
    // A firstBit of 11 gives byte 1 and shift 3: each output byte joins the low 5 bits of one byte
    // to the top 3 of the next. The byte needed after the last may lie past the row, where BitRow
    // supplies zero.
    const uint32_t shift = rows.firstBit % 8;
    const uint64_t firstByte = rows.firstBit / 8;
    if (shift == 0 && bitRowIsMsbFirst(rows) && firstByte + outBytes <= srcBytes) {
        std::memcpy(dst, src + firstByte, outBytes);
    } else {
        for (uint32_t o = 0; o < outBytes; ++o) {
            unsigned v = bits.byte(firstByte + o);
            if (shift != 0)
                v = (v << shift) | (bits.byte(firstByte + o + 1) >> (8 - shift));
            dst[o] = static_cast<uint8_t>(v);
        }
    }
    // For width 10 the mask is 0xC0, which keeps the two pixels of the last byte and clears the
    // six bits after them.
    if (rows.width % 8 != 0)
        dst[outBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (rows.width % 8));
}

bool indexedRowPassesThrough(const StoredRows &rows) {
    if (rows.firstBit != 0 || rows.planes != 1)
        return false;
    switch (rows.pixelBits) {
    case 1:
        return bitRowIsMsbFirst(rows);
    case 4:
    case 24:
        return !rows.lsbByteOrder;
    case 8:
        return true;
    default:
        return false;
    }
}

void unpackIndexedRow(const uint8_t *src, uint32_t srcBytes, const StoredRows &rows, uint8_t *dst) {
    const uint32_t width = rows.width;
    switch (rows.pixelBits) {
    case 1:
        unpackBitRow(src, srcBytes, rows, dst);
        return;
    case 4: {
        const uint64_t first = rows.firstBit / 4;
        // Pixels are packed in pairs, the even one in the high nibble. An odd width leaves the
        // last low nibble zero.
        for (uint32_t x = 0; x < width; x += 2) {
            unsigned v = nibble(src, srcBytes, rows.lsbByteOrder, first + x) << 4;
            if (x + 1 < width)
                v |= nibble(src, srcBytes, rows.lsbByteOrder, first + x + 1);
            dst[x / 2] = static_cast<uint8_t>(v);
        }
        return;
    }
    case 8:
    case 24: {
        const uint32_t size = rows.pixelBits / 8;
        const uint64_t first = rows.firstBit / 8;
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t i = 0; i < size; ++i) {
                const uint32_t from = rows.lsbByteOrder ? size - 1 - i : i;
                const uint64_t at = first + uint64_t{x} * size + from;
                // The bound is tested for each byte, so a 24-bit pixel cut short keeps the bytes
                // that are present, unlike in readWholeBytePixels.
                dst[x * size + i] = at < srcBytes ? src[at] : 0;
            }
        }
        return;
    }
    default:
        return;
    }
}

void readPixelValues(const uint8_t *src, uint32_t srcBytes, const StoredRows &rows,
                     uint32_t *values) {
    switch (rows.pixelBits) {
    case 1: {
        const BitRow bits(src, srcBytes, rows);
        for (uint32_t x = 0; x < rows.width; ++x)
            values[x] = bits.bit(uint64_t{rows.firstBit} + x);
        return;
    }
    case 4: {
        const uint64_t first = rows.firstBit / 4;
        for (uint32_t x = 0; x < rows.width; ++x)
            values[x] = nibble(src, srcBytes, rows.lsbByteOrder, first + x);
        return;
    }
    case 8:
    case 16:
    case 24:
    case 32:
        readWholeBytePixels(src, srcBytes, rows, values);
        return;
    default:
        std::memset(values, 0, sizeof(uint32_t) * rows.width);
        return;
    }
}

void mergePlaneIntoRow(const uint8_t *planeBits, uint32_t width, uint32_t plane, uint32_t depth,
                       uint32_t outBits, uint8_t *row) {
    if (plane >= depth)
        return;
    // At depth 4, plane 0 sets bit 3 and plane 3 sets bit 0. The test above keeps this subtraction
    // from wrapping, and planes whose bit does not fit outBits are dropped.
    const uint32_t bit = depth - 1 - plane; // significance of this plane in a pixel
    if (bit >= outBits)
        return;
    for (uint32_t byte = 0; byte * 8 < width; ++byte) {
        const uint8_t b = planeBits[byte];
        if (b == 0)
            continue;
        for (uint32_t k = 0; k < 8; ++k) {
            const uint32_t x = byte * 8 + k;
            if (x >= width)
                break;
            if (!(b & (0x80u >> k)))
                continue;
            switch (outBits) {
            case 1:
                row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
                break;
            case 4:
                row[x / 2] |= static_cast<uint8_t>(1u << (bit + (x % 2 == 0 ? 4 : 0)));
                break;
            case 8:
                row[x] |= static_cast<uint8_t>(1u << bit);
                break;
            case 24:
                // Pixels go out high byte first: bit 23 lands in bit 7 of the first byte, bit 0 in
                // the third.
                row[x * 3 + 2 - bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
                break;
            default:
                break;
            }
        }
    }
}

void mergePlaneIntoValues(const uint8_t *planeBits, uint32_t width, uint32_t plane, uint32_t depth,
                          uint32_t *values) {
    // A depth above 32 would shift beyond the width of the value. At depth 24, plane 0 contributes
    // 0x800000.
    if (plane >= depth || depth > 32)
        return;
    const uint32_t value = 1u << (depth - 1 - plane);
    for (uint32_t byte = 0; byte * 8 < width; ++byte) {
        const uint8_t b = planeBits[byte];
        if (b == 0)
            continue;
        for (uint32_t k = 0; k < 8 && byte * 8 + k < width; ++k)
            if (b & (0x80u >> k))
                values[byte * 8 + k] |= value;
    }
}

} // namespace kv::xwd
