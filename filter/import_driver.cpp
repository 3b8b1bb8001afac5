// The import: one XWD file from the opening of its input to the closing of
// the output driver.  Every resource taken is given back on every path, in
// reverse order, and the first failure decides the status.
#include "filter/colormap.h"
#include "filter/header.h"
#include "filter/raster.h"

#include "device/driver_calls.h"

#include <kuvet/device.h>
#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <cstring>

namespace kuvet::xwd {
namespace {

constexpr char kPictureName[] = "PICTURE 1";
// Millimetres per coordinate unit at 96 units per inch: one unit in the last
// place below 25.4 / 96.
constexpr uint64_t kMillimetresPerUnitBits = 0x3FD0EEEEEEEEEEEEull;
constexpr int16_t kIntegerCoordinates = 0;
constexpr int16_t kScalingMetric = 1;

// Where the file's bytes come from, and what must be given back.
struct ImportInput {
    uintptr_t stream = 0;
    uintptr_t lockedHandle = 0; // hFileData, locked for a memory stream
    void *lockedData = nullptr; // the memory stream reads the block through this variable
};

void OpenInput(FILTERCONTEXT *context, ImportInput *input) {
    QELOPENSTRUCT descriptor{};
    const FILTEROPTIONS *options = ContextOptions(context);
    if (options->pfnHostIO != nullptr) {
        descriptor.source = context->pInterpret != nullptr ? context->pInterpret->dwIOSource : 0;
        descriptor.ioProc = options->pfnHostIO;
        input->stream = qelOpen(context->szFileName, &descriptor, QEL_MODE_READ);
        return;
    }
    const uintptr_t fileData =
        context->pHostStatus != nullptr ? context->pHostStatus->hFileData : 0;
    if (fileData != 0 && context->szFileName[0] == '\0') {
        input->lockedData = GlobalLock(fileData);
        input->lockedHandle = fileData;
        descriptor.source = reinterpret_cast<intptr_t>(&input->lockedData);
        descriptor.size = static_cast<int32_t>(GlobalSize(fileData));
        input->stream = qelOpen(nullptr, &descriptor, QEL_MODE_READ);
        return;
    }
    input->stream = qelOpen(context->szFileName, nullptr, QEL_MODE_READ);
}

// Coordinate type, extent, scaling and viewport of the drawing, and the
// picture and its body begun.  Nothing here changes the status.
void DescribeDrawing(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER &header) {
    const DRIVERRECORD *driver = context->pDriver;
    COORDCELL extent[4];
    for (COORDCELL &cell : extent)
        cell.d = 0.0;
    extent[2].i = static_cast<int16_t>(header.window_width & 0xFFFFu);
    extent[3].i = static_cast<int16_t>(header.window_height & 0xFFFFu);
    double scaling[2];
    std::memcpy(&scaling[0], &kMillimetresPerUnitBits, sizeof(double));
    scaling[1] = scaling[0]; // the same size in both directions

    device::drvVdcType(driver, kIntegerCoordinates);
    Get_File_Size_Qelio(stream, context);
    BeginPic(context, kPictureName);
    device::drvVdcExtent(driver, extent);
    device::drvScalingMode(driver, kScalingMetric, scaling);
    SetViewport(context, 0, extent, kScalingMetric);
    BeginPicBody(context);
}

int32_t Fail(FILTERCONTEXT *context, int32_t status) {
    qelgen_error(context, status, 0, nullptr);
    return status;
}

// From the header on, with the stream open: the driver, the device, the
// picture.
int32_t ImportStream(FILTERCONTEXT *context, uintptr_t stream) {
    XWDHEADER header;
    qelSetDataFormat(stream, QEL_BIG_ENDIAN, QEL_REAL_IEEE);
    if (qelReadStruct(stream, kHeaderRecord, &header, 1) != 1)
        return Fail(context, KUVET_STATUS_HEADER_UNREADABLE);
    if (CheckHeader(stream, &header, ContextOptions(context)->dwExtendedFormats) != 0)
        return Fail(context, KUVET_STATUS_HEADER_REFUSED);

    context->pDriver = OpenGDSF(nullptr);
    if (context->pDriver == nullptr)
        return Fail(context, KUVET_STATUS_NO_DRIVER);
    device::drvHostTexts(context->pDriver, context->szHostText1, context->szHostText2,
                         context->szHostText3);

    int32_t status = OpenDevice(context); // reported by OpenDevice
    if (status == 0) {
        DescribeDrawing(context, stream, header);
        XWDHEADER copy = header;
        status = ReadColorMap(context, stream, &copy);
        if (status == 0) {
            copy = header;
            status = ReadRaster(context, stream, &copy);
        }
        EndPic(context);
        const int32_t closed = CloseDevice(context);
        if (status == 0)
            status = closed;
    }
    CloseGDSF(context->pDriver);
    return status;
}

} // namespace
} // namespace kuvet::xwd

extern "C" {

int32_t kuvet(FILTERCONTEXT *context) {
    using namespace kuvet::xwd;
    context->pDriver = nullptr;
    ImportInput input;
    OpenInput(context, &input);
    int32_t status;
    if (input.stream == 0) {
        status = Fail(context, KUVET_STATUS_INPUT_NOT_OPENED);
    } else {
        status = ImportStream(context, input.stream);
        qelClose(input.stream);
    }
    if (input.lockedHandle != 0)
        GlobalUnlock(input.lockedHandle);
    return status;
}

} // extern "C"
