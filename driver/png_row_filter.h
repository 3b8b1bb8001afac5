// PNG's per-row filters.  Palette rows and grey rows of fewer than 8 bits
// are not filtered (their bytes are not sample values, so differences mean
// nothing); 8-bit grey and RGB rows take, row by row, the filter whose
// output has the smallest sum of absolute values (bytes read as signed), the
// estimate of libpng and of the PNG book, which costs five passes and
// nothing else.
#ifndef KUVET_DRIVER_PNG_ROW_FILTER_H
#define KUVET_DRIVER_PNG_ROW_FILTER_H

#include <stddef.h>
#include <stdint.h>

namespace vordel {

enum class RowFilters { None, Adaptive };

class RowFilter {
  public:
    RowFilter() = default;
    RowFilter(const RowFilter &) = delete;
    RowFilter &operator=(const RowFilter &) = delete;
    ~RowFilter();

    // `bytesPerPixel` is the filters' pixel distance (1 for fewer than 8
    // bits).  False without memory.
    bool begin(RowFilters filters, size_t rowBytes, int bytesPerPixel);
    // The filter byte and the filtered row (rowBytes + 1 bytes), valid
    // until the next call.  `previous` is the row above, null for the
    // first.
    const uint8_t *apply(const uint8_t *row, const uint8_t *previous);

  private:
    RowFilters filters_ = RowFilters::None;
    size_t rowBytes_ = 0;
    int bpp_ = 1;
    uint8_t *scratch_ = nullptr; // the filtered row, rowBytes + 1
    uint8_t *zeros_ = nullptr;   // the row above the first
};

} // namespace vordel

#endif
