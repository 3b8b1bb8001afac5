/*
 * Turns each raw row into a PNG filter type byte followed by the filtered bytes. The setup call
 * fixes the mode and sizes and allocates both buffers; after that each row is either copied under
 * type 0 or costed under all five filters and written out by the cheapest. The costs are summed
 * without storing any candidate row, so one output buffer is enough, and the next row overwrites
 * it.
 */
#include "driver/png_row_filter.h"

#include <stdlib.h>
#include <string.h>

namespace vordel {
namespace {

// These are the type bytes that PNG stores in front of a row, and they also index Costs::of, so
// neither the values nor the order of the sums may change alone.
enum : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// A filtered byte's distance from zero, the byte read as signed.
inline uint32_t magnitude(uint8_t v) {
    // Negation wraps modulo 256: 250 gives 6, so the result is 6. 128 negates to itself and is the
    // largest result.
    const uint8_t negated = uint8_t(-v);
    return v < negated ? v : negated;
}

inline uint8_t paethOf(int a, int b, int c) {
    // With p = a + b - c these are the distances from p to a, b and c. For a = 10, b = 20, c = 12
    // they are 8, 2 and 6, so b is taken. Ties go to a, then b, as a PNG decoder resolves them.
    const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

struct Costs {
    uint64_t of[5] = {};
};

// The five filters' costs of the first bytes of a row, which have no left
// neighbour.
void addHeadCosts(const uint8_t *row, const uint8_t *above, size_t n, Costs &costs) {
    for (size_t i = 0; i < n; ++i) {
        costs.of[0] += magnitude(row[i]);
        costs.of[1] += magnitude(row[i]);
        costs.of[2] += magnitude(uint8_t(row[i] - above[i]));
        costs.of[3] += magnitude(uint8_t(row[i] - (above[i] >> 1)));
        // With a and c at 0 the predictor is always above[i]: b = 7 gives distances 7, 0 and 7.
        // Over the head this cost therefore equals that of Up.
        costs.of[4] += magnitude(uint8_t(row[i] - paethOf(0, above[i], 0)));
    }
}

// The same for bytes [from, n), each with its left neighbour `bpp` before
// it: a loop without branches, which the compiler turns into vector code,
// in blocks short enough for 32-bit sums.
void addCosts(const uint8_t *row, const uint8_t *above, size_t from, size_t n, size_t bpp,
              Costs &costs) {
    // A byte adds at most 128, so a block's sum stays within 65536 * 128 = 8388608.
    constexpr size_t kBlock = 1 << 16;
    for (size_t start = from; start < n; start += kBlock) {
        const size_t end = n - start < kBlock ? n : start + kBlock;
        uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        for (size_t i = start; i < end; ++i) {
            const int x = row[i], a = row[i - bpp], b = above[i], c = above[i - bpp];
            s0 += magnitude(uint8_t(x));
            s1 += magnitude(uint8_t(x - a));
            s2 += magnitude(uint8_t(x - b));
            // The sum is taken in int: 255 + 255 = 510 halves to 255, where a byte sum would have
            // wrapped.
            s3 += magnitude(uint8_t(x - ((a + b) >> 1)));
            s4 += magnitude(uint8_t(x - paethOf(a, b, c)));
        }
        costs.of[0] += s0, costs.of[1] += s1, costs.of[2] += s2, costs.of[3] += s3,
            costs.of[4] += s4;
    }
}

void sub(const uint8_t *row, size_t n, int bpp, uint8_t *out) {
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(row[i] - (i >= size_t(bpp) ? row[i - bpp] : 0));
}

void up(const uint8_t *row, const uint8_t *above, size_t n, uint8_t *out) {
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(row[i] - above[i]);
}

void average(const uint8_t *row, const uint8_t *above, size_t n, int bpp, uint8_t *out) {
    for (size_t i = 0; i < n; ++i) {
        const int left = i >= size_t(bpp) ? row[i - bpp] : 0;
        out[i] = uint8_t(row[i] - ((left + above[i]) >> 1));
    }
}

void paeth(const uint8_t *row, const uint8_t *above, size_t n, int bpp, uint8_t *out) {
    const size_t head = size_t(bpp) < n ? size_t(bpp) : n;
    for (size_t i = 0; i < head; ++i)
        out[i] = uint8_t(row[i] - paethOf(0, above[i], 0));
    for (size_t i = head; i < n; ++i)
        out[i] = uint8_t(row[i] - paethOf(row[i - bpp], above[i], above[i - bpp]));
}

} // namespace

RowFilter::~RowFilter() {
    free(scratch_);
    free(zeros_);
}

bool RowFilter::begin(RowFilters filters, size_t rowBytes, int bytesPerPixel) {
    filters_ = filters;
    rowBytes_ = rowBytes;
    bpp_ = bytesPerPixel;
    // The extra byte holds the filter type, and it keeps both requests above zero bytes for an
    // empty row. If only one allocation succeeds, the destructor still frees it.
    scratch_ = static_cast<uint8_t *>(malloc(rowBytes + 1));
    zeros_ = static_cast<uint8_t *>(calloc(1, rowBytes + 1));
    return scratch_ != nullptr && zeros_ != nullptr;
}

const uint8_t *RowFilter::apply(const uint8_t *row, const uint8_t *previous) {
    const size_t n = rowBytes_;
    uint8_t *out = scratch_;
    if (filters_ == RowFilters::None) {
        out[0] = kNone;
        memcpy(out + 1, row, n);
        return out;
    }
    const uint8_t *above = previous != nullptr ? previous : zeros_;
    // A row shorter than one pixel is all head; addCosts then starts at n and does nothing.
    const size_t head = size_t(bpp_) < n ? size_t(bpp_) : n;
    Costs costs;
    addHeadCosts(row, above, head, costs);
    addCosts(row, above, head, n, size_t(bpp_), costs);
    int best = 0;
    // The strict comparison keeps the lowest type on a tie. On the first row Up costs the same as
    // None, so Up is never chosen there.
    for (int f = 1; f < 5; ++f)
        if (costs.of[f] < costs.of[best])
            best = f;
    out[0] = uint8_t(best);
    switch (best) {
    case kNone:
        memcpy(out + 1, row, n);
        break;
    case kSub:
        sub(row, n, bpp_, out + 1);
        break;
    case kUp:
        up(row, above, n, out + 1);
        break;
    case kAverage:
        average(row, above, n, bpp_, out + 1);
        break;
    default:
        paeth(row, above, n, bpp_, out + 1);
        break;
    }
    return out;
}

} // namespace vordel
