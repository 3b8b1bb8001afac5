// The driver instance C_OpenCGI hands out: everything one import's drawing
// needs, so any number of imports can draw at once in one process.
#ifndef KUVET_DRIVER_INSTANCE_H
#define KUVET_DRIVER_INSTANCE_H

#include "driver/device.h"
#include "driver/error_queue.h"
#include "driver/palette.h"
#include "driver/trace_line.h"

#include <kuvet/driver.h>
#include <stddef.h>
#include <type_traits>

namespace vordel {

struct Instance {
    // The contract's first field: the address of the word into which the
    // filter stores its library record for this driver.
    void **libraryWord = &library;
    void *library = nullptr;
    void *table[DRV_TABLE_SIZE] = {};
    ErrorQueue errors;
    Palette colorTable; // the last DrvColorTable
    int16_t vdcType = 0;
    EarlyLog early;
    Device device{errors};

    Instance();

    // A trace line for a slot call: to the trace when the device traces,
    // to the early log before any device opened, else nowhere.
    OutputFile *traceFile() { return device.traceFile(); }
    EarlyLog *earlyLog() { return device.isOpen() ? nullptr : &early; }
};

static_assert(std::is_standard_layout_v<Instance>, "the instance's first field is its address");
static_assert(offsetof(Instance, libraryWord) == 0, "libraryWord comes first");

// Fills a driver table with the slots this driver implements.
void fillDriverTable(void **table);

} // namespace vordel

#endif
