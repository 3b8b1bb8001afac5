#include "driver/png_filter_trial.h"

#include <utility>

#include <stdlib.h>
#include <string.h>

namespace vordel {
namespace {

constexpr int kBlocks = 4;
constexpr size_t kBlockBytes = 16 * 1024;
// Blocks of at least 8 rows: on a screen of 7,680 columns blocks of 2 rows
// chose filters for a palette that made it 4% larger (desk_x4).
constexpr int kLeastBlockRows = 8;

struct TrialBuffers {
    uint8_t *rows[2] = {nullptr, nullptr};   // the row and the one above it
    uint8_t *stream[2] = {nullptr, nullptr}; // adaptive, none
    size_t streamSize = 0;

    bool make(size_t rowBytes, size_t streamBytes) {
        for (int i = 0; i < 2; ++i) {
            rows[i] = static_cast<uint8_t *>(malloc(rowBytes));
            stream[i] = static_cast<uint8_t *>(malloc(streamBytes));
        }
        return rows[0] && rows[1] && stream[0] && stream[1];
    }
    ~TrialBuffers() {
        for (int i = 0; i < 2; ++i)
            free(rows[i]), free(stream[i]);
    }
};

// The blocks' rows appended to both streams, filtered each way.
bool fillStreams(size_t rowBytes, int bytesPerPixel, int rows, int blockRows, PackRow pack,
                 void *context, TrialBuffers &b) {
    RowFilter adaptive;
    if (!adaptive.begin(RowFilters::Adaptive, rowBytes, bytesPerPixel))
        return false;
    for (int block = 0; block < kBlocks; ++block) {
        const int first = int(int64_t(rows - blockRows) * block / (kBlocks - 1));
        uint8_t *current = b.rows[0], *previous = b.rows[1];
        const uint8_t *above = nullptr;
        if (first > 0) {
            pack(context, first - 1, previous);
            above = previous;
        }
        for (int r = first; r < first + blockRows; ++r) {
            pack(context, r, current);
            memcpy(b.stream[0] + b.streamSize, adaptive.apply(current, above), rowBytes + 1);
            b.stream[1][b.streamSize] = 0;
            memcpy(b.stream[1] + b.streamSize + 1, current, rowBytes);
            b.streamSize += rowBytes + 1;
            above = current;
            std::swap(current, previous); // the row just packed stays as `above`
        }
    }
    return true;
}

} // namespace

FilterTrialResult chooseRowFilters(size_t rowBytes, int bytesPerPixel, int rows, PackRow pack,
                                   void *context, const DeflateSettings &settings, RowFilters usual,
                                   int marginPercent) {
    FilterTrialResult result;
    result.filters = usual;
    int blockRows = int(kBlockBytes / (rowBytes + 1));
    blockRows = blockRows < kLeastBlockRows ? kLeastBlockRows : blockRows;
    if (rows < kBlocks * blockRows) {
        result.ok = true; // too small a picture to tell: as PNG's books say
        return result;
    }
    TrialBuffers buffers;
    if (!buffers.make(rowBytes, size_t(kBlocks * blockRows) * (rowBytes + 1)) ||
        !fillStreams(rowBytes, bytesPerPixel, rows, blockRows, pack, context, buffers))
        return result;
    size_t sizes[2] = {0, 0};
    const uint8_t *const streams[2] = {buffers.stream[0], buffers.stream[1]};
    const bool ok = deflatedSizes(settings, streams, buffers.streamSize, sizes);
    result.ok = ok;
    const int usualWay = usual == RowFilters::Adaptive ? 0 : 1;
    const size_t other = sizes[1 - usualWay], kept = sizes[usualWay];
    if (ok && other * 100 < kept * size_t(100 - marginPercent))
        result.filters = usualWay == 0 ? RowFilters::None : RowFilters::Adaptive;
    return result;
}

} // namespace vordel
