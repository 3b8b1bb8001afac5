// The import: one XWD file from the opening of its input to the closing of
// the output driver.  Every resource taken is given back on every path, in
// reverse order, and the first failure decides the status.
#include "filter/colormap.h"
#include "filter/header.h"
#include "filter/raster.h"

#include "filter/drawing.h"

#include <kuvet/device.h>
#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <cstring>

namespace kv::xwd {
namespace {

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
    SendHostTexts(context);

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
} // namespace kv::xwd

extern "C" {

int32_t kuvet(FILTERCONTEXT *context) {
    using namespace kv::xwd;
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
