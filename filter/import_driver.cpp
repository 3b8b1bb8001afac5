// The import: one XWD file from the opening of its input to the closing of
// the output driver.  Every resource taken is given back on every path, in
// reverse order, and the first failure decides the status.
#include "filter/colormap.h"
#include "filter/header.h"
#include "filter/raster.h"

#include "device/picture.h"
#include "filter/drawing.h"
#include "filter/input_stream.h"
#include "filter/setup_block.h"
#include "port/last_reason.h"

#include <kuvet/device.h>
#include <kuvet/filter.h>
#include <kuvet/stream.h>

namespace kv::xwd {
namespace {

int32_t fail(FILTERCONTEXT *context, int32_t status) {
    qelgen_error(context, status, 0, nullptr);
    return status;
}

// From the header on, with the stream open: the driver, the device, the
// picture.
int32_t importStream(FILTERCONTEXT *context, uintptr_t stream) {
    XWDHEADER header;
    if (!readHeader(stream, &header))
        return fail(context, KUVET_STATUS_HEADER_UNREADABLE);
    if (checkHeader(stream, &header, contextOptions(context)->dwExtendedFormats) != 0)
        return fail(context, KUVET_STATUS_HEADER_REFUSED);

    context->pDriver = OpenGDSF(nullptr);
    if (context->pDriver == nullptr)
        return fail(context, KUVET_STATUS_NO_DRIVER);
    kv::device::sendHostTexts(context);

    int32_t status = OpenDevice(context); // reported by OpenDevice
    if (status == 0) {
        describeDrawing(context, stream, header);
        DirectColorMap entries;
        status = readColorMap(context, stream, &header, &entries);
        if (status == 0)
            status = readRaster(context, stream, &header, &entries);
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
    kv::ReasonScope scope;
    context->pDriver = nullptr;
    const FILTEROPTIONS *options = contextOptions(context);
    const kv::xwd::InputStream input(
        context->szFileName, options->pfnHostIO,
        context->pInterpret != nullptr ? context->pInterpret->dwIOSource : 0,
        context->pHostStatus != nullptr ? context->pHostStatus->hFileData : 0);
    if (input.stream() == 0)
        return scope.status(fail(context, KUVET_STATUS_INPUT_NOT_OPENED));
    return scope.status(importStream(context, input.stream()));
}

} // extern "C"
