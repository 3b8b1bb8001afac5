// One line of the trace output (format in TRACE.md): the slot's name, its
// arguments as key=value words, and what came of the call.
//
// Calls made before the device opens (the filter sends its host texts
// first) are kept in the instance's EarlyLog and written at the top of the
// trace once it opens; a line with neither a file nor a log is not built.
#ifndef KUVET_DRIVER_TRACE_LINE_H
#define KUVET_DRIVER_TRACE_LINE_H

#include "driver/output_file.h"

#include <kuvet/driver.h>
#include <stddef.h>
#include <stdint.h>

namespace vordel {

struct EarlyLog {
    char text[4096] = {};
    size_t used = 0;
    bool overflowed = false;

    void append(const char *data, size_t size);
    void clear() { used = 0, overflowed = false; }
};

class TraceLine {
  public:
    TraceLine(OutputFile *file, EarlyLog *early, const char *slot);
    TraceLine(const TraceLine &) = delete;
    TraceLine &operator=(const TraceLine &) = delete;
    ~TraceLine() { end(); }

    bool active() const { return file_ != nullptr || early_ != nullptr; }

    void text(const char *key, const char *value);
    void integer(const char *key, long value);
    void hex(const char *key, uint32_t value);
    void reals(const char *key, const double *values, int count);
    // Coordinate cells read in their integer form, joined by commas.
    void cells(const char *key, const COORDCELL *values, int count);
    // Cells read as the VDC type says: integer for 0, real otherwise.
    void vdcCells(const char *key, const COORDCELL *values, int count, int vdcType);
    void counts(const char *key, const CELL *values, int count);
    void raw(const char *words);
    void end();

  private:
    void put(const char *data, size_t size);
    void putChar(char c) { put(&c, 1); }
    void key(const char *name);
    void number(long value);
    void number(double value);
    template <typename T, typename Value>
    void list(const char *name, const T *values, int count, Value value);
    void flush();

    OutputFile *file_;
    EarlyLog *early_;
    char buffer_[256];
    size_t used_ = 0;
    bool ended_ = false;
};

} // namespace vordel

#endif
