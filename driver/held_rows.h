// Rows kept until the picture's last row decides how they are written.
// The first ones stay in memory up to kMemoryBound; the rest go to a
// temporary file of the driver's own in TMPDIR (or /tmp), made without a
// name (or unlinked as soon as it is made), so it is gone on every path:
// a finished picture, a failed one, a cancel or a crash.  The output itself
// is never read back: it may be a pipe or a device.
#ifndef KUVET_DRIVER_HELD_ROWS_H
#define KUVET_DRIVER_HELD_ROWS_H

#include "driver/sentences.h"

#include <stddef.h>
#include <stdint.h>

namespace vordel {

class OutputFile;

class HeldRows {
  public:
    static constexpr size_t kMemoryBound = 4u << 20;

    HeldRows() = default;
    HeldRows(const HeldRows &) = delete;
    HeldRows &operator=(const HeldRows &) = delete;
    ~HeldRows() { release(); }

    // For at most `rows` rows of `rowBytes`; false without memory.
    bool begin(size_t rowBytes, int rows);
    // 0, DRV_ERR_NO_MEMORY or DRV_ERR_WRITE (the temporary file failed).
    int16_t append(const uint8_t *row);
    int rows() const { return rows_; }
    // The first rows, those kept in memory, at hand in any order.
    int rowsInMemory() const { return memoryRows_ < rows_ ? memoryRows_ : rows_; }
    const uint8_t *rowInMemory(int row) const { return memory_ + size_t(row) * rowBytes_; }

    // Reading back, first row first: start, then one call of next() per
    // row, each valid until the following call; null when the file fails.
    int16_t startReading();
    const uint8_t *next();

    // Frees the memory and closes the file.
    void release();

    // Where a failure of the temporary file is told, with the folder and
    // the system's reason (the output's first failure, for C_GetSystemError).
    void reportTo(OutputFile *output) { report_ = output; }

  private:
    bool failed(Doing doing);
    bool flushFile();
    bool openFile();

    OutputFile *report_ = nullptr;
    size_t rowBytes_ = 0;
    int memoryRows_ = 0; // rows the memory part holds
    int rows_ = 0;
    int read_ = 0;
    uint8_t *memory_ = nullptr;
    int fd_ = -1;
    uint8_t *fileBuffer_ = nullptr; // a batch of rows on their way to or from the file
    size_t fileBufferRows_ = 0;
    size_t buffered_ = 0; // rows in fileBuffer_ (writing) or left in it (reading)
    size_t bufferPos_ = 0;
};

} // namespace vordel

#endif
