// The reductions as a stage in front of an encoder: the stage holds the
// picture (as colour numbers or as its indices, see HeldRows) until its
// last row shows the smallest lossless form (reduction.h), then hands the
// rows over in that form; an RGB picture streams as RGB from the row where
// its 257th colour appears.  With the reductions off every row goes on as
// it came.
//
// Points where the course changes, for an RGB picture: at most 2, 4, 16 and
// 256 colours give a 1-, 2-, 4- or 8-bit palette (or greyscale when all are
// grey); the 257th colour ends the holding, the held rows go on as RGB and
// the rest streams.  An indexed picture is always held whole: the entries
// it uses are known only at its end.
#ifndef KUVET_DRIVER_REDUCTION_STAGE_H
#define KUVET_DRIVER_REDUCTION_STAGE_H

#include "driver/colour_census.h"
#include "driver/held_rows.h"
#include "driver/palette.h"
#include "driver/raster_shape.h"
#include "driver/reduction.h"

namespace vordel {

// What the stage feeds: the form once it is known, then every row in it.
class ReducedRows {
  public:
    // Each returns 0 or a driver error code.  In start() the rows the
    // stage still holds in memory may be looked at (ReductionStage::
    // heldRowsInMemory, packHeldRow) before the first row is sent.
    virtual int16_t start(const Reduction &reduction) = 0;
    virtual int16_t row(const uint8_t *packed) = 0; // reduction.rowBytes bytes

  protected:
    ~ReducedRows() = default;
};

class ReductionStage {
  public:
    explicit ReductionStage(ReducedRows &next) : next_(next) {}
    ReductionStage(const ReductionStage &) = delete;
    ReductionStage &operator=(const ReductionStage &) = delete;
    ~ReductionStage();

    // Each returns 0 or a driver error code (DRV_ERR_NO_MEMORY, or
    // DRV_ERR_WRITE when the held rows' temporary file failed).
    int16_t begin(const RasterShape &shape, const Palette &palette, bool reduce);
    int16_t writeRow(const uint8_t *row); // shape.rowBytes of packed pixels
    // Sends what is still held; the last row has been written.
    int16_t finish();
    bool started() const { return started_; }
    // Where a failure of the held rows' temporary file is told (HeldRows).
    void reportTo(OutputFile *output) { held_.reportTo(output); }

    // While start() runs for a held picture (by its colours or its
    // indices): the rows still in memory, and one of them in the reduced
    // form.
    int heldRowsInMemory() const;
    void packHeldRow(int row, uint8_t *out) const;
    // While start() runs: renumbers the reduction's palette, entry i
    // becoming newIndex[i]; the rows sent after start() follow.
    void renumberPalette(const uint8_t newIndex[256]);

  private:
    enum class Course { Streaming, HoldingIndices, HoldingColours };

    int16_t start(const Reduction &reduction);
    int16_t holdIndices(const uint8_t *row);
    int16_t holdColours(const uint8_t *row);
    int16_t streamAsRgb(const uint8_t *row);
    int16_t sendHeld();

    ReducedRows &next_;
    RasterShape shape_;
    Palette palette_;
    Course course_ = Course::Streaming;
    bool started_ = false;
    bool deciding_ = false;          // in start() with the picture held
    Reduction *reduction_ = nullptr; // large: kept off the stack
    ColourCensus *census_ = nullptr;
    HeldRows held_;
    bool used_[256] = {};
    uint8_t *values_ = nullptr; // one row, one byte a pixel
    uint8_t *packed_ = nullptr; // one row in its final form (or RGB)
};

} // namespace vordel

#endif
