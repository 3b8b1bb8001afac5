// The XWD import from the header to the last band, on any bytes: header
// checks, colour map, both raster decoders, with a driver table inside the
// fuzzer that reads every byte of every band it is sent (so a band buffer
// shorter than its rows is caught) and file information on the same bytes.
// The input is the file, decoded with the extended formats off and on, so
// real XWD files serve as seeds as they are.
#include "filter/colormap.h"
#include "filter/header.h"
#include "filter/raster.h"

#include <kuvet/device.h>
#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

volatile uint8_t sink;

void ReadRows(const CELL counts[2], const CELL *precision, const uint8_t *rows) {
    const int bits = precision->v < 0 ? -precision->v : precision->v;
    if (counts[0].v <= 0 || counts[1].v <= 0)
        std::abort(); // the decoders never send an empty band
    const size_t meaningful = (static_cast<size_t>(counts[0].v) * bits + 7) / 8;
    const size_t stride = (meaningful + 3) & ~size_t{3};
    uint8_t sum = 0;
    for (int r = 0; r < counts[1].v; ++r)
        for (size_t b = 0; b < meaningful; ++b)
            sum ^= rows[static_cast<size_t>(r) * stride + b];
    sink = sum;
}

void RasterRows(void *, const COORDCELL[6], const CELL counts[2], const CELL *precision, int32_t,
                const uint8_t *rows) {
    ReadRows(counts, precision, rows);
}
void beginRaster(void *, const COORDCELL[6], const CELL[2], const CELL *, int32_t, int32_t,
                 const CELL *, int32_t) {}
void NoArgs(void *) {}
void ColorTable(void *, const int16_t *, int16_t count, const COLORREC *records) {
    uint8_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum ^= records[i].red ^ records[i].green ^ records[i].blue;
    sink = sum;
}
void InquireError(void *, const int32_t *, int32_t *flag, ERRREC *) {
    *flag = 0;
}

struct FakeDriver {
    void *table[DRV_TABLE_SIZE] = {};
    DRIVERRECORD record{};
    FakeDriver() {
        table[DRV_RASTER_ROWS] = reinterpret_cast<void *>(&RasterRows);
        table[DRV_BEGIN_RASTER] = reinterpret_cast<void *>(&beginRaster);
        table[DRV_END_RASTER] = reinterpret_cast<void *>(&NoArgs);
        table[DRV_CLEAR_ERRORS] = reinterpret_cast<void *>(&NoArgs);
        table[DRV_COLOR_TABLE] = reinterpret_cast<void *>(&ColorTable);
        table[DRV_INQUIRE_ERROR] = reinterpret_cast<void *>(&InquireError);
        record.pTable = table;
    }
};

// A memory stream over a copy of the data in the memory-image form.
struct MemoryStream {
    uintptr_t handle = 0;
    void *data = nullptr;
    uintptr_t stream = 0;
    MemoryStream(const uint8_t *bytes, size_t size) {
        handle = GlobalAlloc(GHND, static_cast<uint32_t>(size + 1));
        data = GlobalLock(handle);
        std::memcpy(data, bytes, size);
        static_cast<uint8_t *>(data)[size] = 0xFF;
        QELOPENSTRUCT descriptor{};
        descriptor.source = reinterpret_cast<intptr_t>(&data);
        descriptor.size = static_cast<int32_t>(size + 1);
        stream = qelOpen(nullptr, &descriptor, QEL_MODE_READ);
    }
    ~MemoryStream() {
        if (stream != 0)
            qelClose(stream);
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
};

void Decode(const uint8_t *file, size_t fileSize, bool extended) {
    static FakeDriver driver;
    static SETUPBLOCK block{};
    block = SETUPBLOCK{};
    block.options.dwExtendedFormats = extended ? 1 : 0;
    FILTERCONTEXT *context = &block.context;
    context->pDriver = &driver.record;

    MemoryStream in(file, fileSize);
    if (in.stream == 0)
        return;
    kv::xwd::XWDHEADER header;
    qelSetDataFormat(in.stream, QEL_BIG_ENDIAN, QEL_REAL_IEEE);
    if (qelReadStruct(in.stream, kv::xwd::kHeaderRecord, &header, 1) == 1 &&
        kv::xwd::checkHeader(in.stream, &header, extended ? 1 : 0) == 0) {
        Get_File_Size_Qelio(in.stream, context);
        kv::xwd::DirectColorMap entries;
        if (kv::xwd::readColorMap(context, in.stream, &header, &entries) == 0)
            kv::xwd::readRaster(context, in.stream, &header, &entries);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *file, size_t fileSize) {
    if (fileSize > (1u << 24))
        return 0;
    Decode(file, fileSize, false);
    Decode(file, fileSize, true);
    MemoryStream in(file, fileSize);
    FILEINFO info{};
    info.lSize = sizeof info;
    iGetFileInfo(in.stream, &info, 0);
    return 0;
}
