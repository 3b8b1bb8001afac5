// Typed values: arrays of 2-, 4- and 8-byte numbers in the stream's byte
// order, converted to and from the host's order, with 4-byte reals
// optionally held as 16.16 fixed point.
#include "io/stream_record.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kv::io {

namespace {

constexpr double kFixedOne = 65536.0; // 1.0 in 16.16 fixed point

// Only the widths 2, 4 and 8 are defined, so a template below used with another width fails to
// compile.
template <size_t N> struct Uint;
template <> struct Uint<2> { using type = uint16_t; };
template <> struct Uint<4> { using type = uint32_t; };
template <> struct Uint<8> { using type = uint64_t; };

template <typename U> U byteSwap(U v) {
    if constexpr (sizeof(U) == 2)
        return static_cast<U>(__builtin_bswap16(v));
    else if constexpr (sizeof(U) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

// Values held in the stream's order need swapping when that order is not
// the host's.
bool needsSwap(int16_t byteOrder) {
    // Any order value other than QEL_BIG_ENDIAN counts as little-endian.
    const bool bigStream = byteOrder == QEL_BIG_ENDIAN;
    return bigStream != (std::endian::native == std::endian::big);
}

template <size_t N> void swapInPlace(uint8_t *p, int32_t count) {
    using U = typename Uint<N>::type;
    for (int32_t i = 0; i < count; ++i, p += N) {
        // Copied out and back with memcpy because the caller's array need not be aligned for U.
        U v;
        std::memcpy(&v, p, N);
        v = byteSwap(v);
        std::memcpy(p, &v, N);
    }
}

// 16.16 fixed point: the integer part truncated toward zero, then the
// fraction times 65536 in single precision, truncated; integer parts
// outside -32768..32767 wrap.
uint32_t toFixed(float value) {
    // NaN has no integer value to convert, so it is stored as 0 before the casts below.
    if (std::isnan(value))
        return 0;
    const double whole = std::trunc(static_cast<double>(value));
    // Clamped first, since casting a double outside the int64_t range is undefined; infinities end
    // up here too.
    const int64_t i = whole >= 9.2e18 ? INT64_MAX : whole <= -9.2e18 ? INT64_MIN : int64_t(whole);
    int32_t f = 0;
    // A float of magnitude 2^24 or more has no fraction bits, so f stays 0; below that, i converts
    // to float exactly. The fraction keeps the value's sign: -1.5 gives i = -1 and f = -32768.
    if (i > -(1 << 24) && i < (1 << 24))
        f = static_cast<int32_t>((value - static_cast<float>(i)) * 65536.0f);
    // Unsigned arithmetic makes the wrap well defined, and the low 32 bits are kept. -1.5 becomes
    // -65536 - 32768 = -98304, or 0xFFFE8000; 40000.0 becomes 0x9C400000, which reads back as
    // -25536.
    return static_cast<uint32_t>(static_cast<uint64_t>(i) * 65536u + static_cast<uint64_t>(f));
}

float fromFixed(uint32_t bits) {
    // The bits are taken as signed, so 0xFFFE8000 gives -98304 / 65536 = -1.5. A double holds all
    // 32 bits exactly, leaving the cast to float as the only rounding.
    return static_cast<float>(static_cast<double>(static_cast<int32_t>(bits)) / kFixedOne);
}

template <size_t N>
int32_t readValues(uintptr_t handle, void *destination, int32_t count, bool fixedReals) {
    // The byte total must fit the int32_t count qelRead takes: for 8-byte values, at most
    // 268435455 of them.
    if (handle == 0 || count < 0 || int64_t{count} * N > kMaxPosition)
        return 0;
    const int32_t bytes = count * static_cast<int32_t>(N);
    if (qelRead(handle, destination, bytes) != bytes)
        return 0; // the destination holds what arrived, unconverted
    const QELSTREAM *s = lockStream(handle);
    auto *p = static_cast<uint8_t *>(destination);
    // Swapping comes before the fixed-point step, because fromFixed needs its bits in host order.
    if (needsSwap(s->byteOrder))
        swapInPlace<N>(p, count);
    if constexpr (N == 4) {
        if (fixedReals && s->realFormat == QEL_REAL_FIXED16) {
            // Both forms take four bytes, so each value is replaced in place.
            for (int32_t i = 0; i < count; ++i) {
                uint32_t bits;
                std::memcpy(&bits, p + 4 * i, 4);
                const float real = fromFixed(bits);
                std::memcpy(p + 4 * i, &real, 4);
            }
        }
    }
    return count;
}

// The stream bytes of one value, into `out`.
template <size_t N>
void encodeValue(const QELSTREAM &s, const uint8_t *value, uint8_t *out, bool fixedReals) {
    using U = typename Uint<N>::type;
    U v;
    std::memcpy(&v, value, N);
    if constexpr (N == 4) {
        // The reverse order of readValues: the real becomes fixed point in host order first, and
        // only the finished bits are swapped.
        if (fixedReals && s.realFormat == QEL_REAL_FIXED16) {
            float real;
            std::memcpy(&real, value, 4);
            v = toFixed(real);
        }
    }
    if (needsSwap(s.byteOrder))
        v = byteSwap(v);
    std::memcpy(out, &v, N);
}

// Values go out one write each.  Runs of whole values that fit in the
// window are stored there directly, which is what those writes would do.
template <size_t N>
int32_t writeValues(uintptr_t handle, const void *source, int32_t count, bool fixedReals) {
    if (handle == 0)
        return 0;
    QELSTREAM *s = lockStream(handle);
    const auto *values = static_cast<const uint8_t *>(source);
    // written starts at 1 so that the loop is entered, and so that a count of 0 or less returns 0
    // through handled. Direct stores leave it alone; only qelWrite changes it.
    int32_t handled = 0, written = 1;
    while (handled < count && written > 0) {
        if (!isCallback(*s)) {
            const int64_t room =
                std::min<int64_t>(windowRoom(*s), int64_t{kMaxPosition} - s->bufBase - s->bufPos);
            // Only whole values are stored directly. With bufPos 12285 in a 12288-byte window the
            // room is 3, so a 4-byte value gives fit 0 and goes through qelWrite, which can split
            // it across two windows.
            const int32_t fit = static_cast<int32_t>(std::min<int64_t>(count - handled, room / N));
            if (fit > 0) {
                uint8_t *out = windowData(*s) + s->bufPos;
                for (int32_t i = 0; i < fit; ++i)
                    encodeValue<N>(*s, values + (handled + i) * N, out + i * N, fixedReals);
                // Moves bufPos and bufEnd and sets dirty; without it the stored bytes would be
                // overwritten by the next write and not be flushed.
                commitWrite(*s, fit * static_cast<int32_t>(N));
                handled += fit;
                continue;
            }
        }
        // Encoded into a local array, so the caller's source stays unchanged.
        uint8_t bytes[N];
        encodeValue<N>(*s, values + size_t(handled) * N, bytes, fixedReals);
        written = qelWrite(handle, bytes, N);
        if (written > 0)
            ++handled;
    }
    // A result of 0 or -1 from qelWrite is returned as it is, in place of the number of values
    // already stored.
    return written <= 0 ? written : handled;
}

} // namespace

} // namespace kv::io

using namespace kv::io;

extern "C" {

int32_t qelSetDataFormat(uintptr_t handle, int16_t byteOrder, int16_t realFormat) {
    if (handle == 0)
        return -1;
    QELSTREAM *s = lockStream(handle);
    // The window holds bytes in stream form, and conversion happens as values enter or leave it,
    // so a change here affects later calls only and may be made in mid-stream.
    s->byteOrder = byteOrder;
    s->realFormat = realFormat;
    return 0;
}

int32_t qelGetDataFormat(uintptr_t handle, int16_t *byteOrder, int16_t *realFormat) {
    if (handle == 0)
        return -1;
    const QELSTREAM *s = lockStream(handle);
    if (byteOrder != nullptr)
        *byteOrder = s->byteOrder;
    if (realFormat != nullptr)
        *realFormat = s->realFormat;
    return 0;
}

int32_t qelReadChar(uintptr_t handle, void *destination, int32_t count) {
    // The count is in bytes and nothing is converted. Unlike the wider reads, a short read returns
    // the bytes that arrived, and a failure is passed on.
    return qelRead(handle, destination, count);
}
int32_t qelReadShort(uintptr_t handle, void *destination, int32_t count) {
    return readValues<2>(handle, destination, count, false);
}
int32_t qelReadLong(uintptr_t handle, void *destination, int32_t count) {
    // Passing false keeps integers out of the fixed-point step, though they share the 4-byte width
    // of reals.
    return readValues<4>(handle, destination, count, false);
}
int32_t qelReadFloat(uintptr_t handle, void *destination, int32_t count) {
    return readValues<4>(handle, destination, count, true);
}
int32_t qelReadDouble(uintptr_t handle, void *destination, int32_t count) {
    return readValues<8>(handle, destination, count, false);
}

int32_t qelWriteChar(uintptr_t handle, const void *source, int32_t count) {
    return qelWrite(handle, source, count);
}
int32_t qelWriteShort(uintptr_t handle, const void *source, int32_t count) {
    return writeValues<2>(handle, source, count, false);
}
int32_t qelWriteLong(uintptr_t handle, const void *source, int32_t count) {
    return writeValues<4>(handle, source, count, false);
}
int32_t qelWriteFloat(uintptr_t handle, const void *source, int32_t count) {
    return writeValues<4>(handle, source, count, true);
}
int32_t qelWriteDouble(uintptr_t handle, const void *source, int32_t count) {
    return writeValues<8>(handle, source, count, false);
}

void qelNativeToLE(void *destination, uint32_t value, int32_t count) {
    auto *out = static_cast<uint8_t *>(destination);
    // Shifting takes the lowest byte first whatever the host's order: 0x1234 with count 2 gives 34
    // 12. A count below 4 drops the high bytes; one above 4 pads with zeros.
    for (int32_t i = 0; i < count; ++i, value >>= 8)
        out[i] = static_cast<uint8_t>(value);
}

void qelNativeToBE(void *destination, uint32_t value, int32_t count) {
    auto *out = static_cast<uint8_t *>(destination);
    // Filled from the last byte backwards, so 0x1234 with count 4 gives 00 00 12 34, with any
    // padding in front.
    for (int32_t i = count - 1; i >= 0; --i, value >>= 8)
        out[i] = static_cast<uint8_t>(value);
}

} // extern "C"
