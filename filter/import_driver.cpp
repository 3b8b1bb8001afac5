// The import: one XWD file from the opening of its input to the closing of
// the output driver.  Every resource taken is given back on every path, in
// reverse order, and the first failure decides the status.
#include "filter/colormap.h"
#include "filter/header.h"
#include "filter/raster.h"

#include "filter/drawing.h"
#include "filter/input_stream.h"
#include "port/last_reason.h"

#include <kuvet/device.h>
#include <kuvet/filter.h>
#include <kuvet/stream.h>

namespace kv::xwd {
namespace {

int32_t Fail(FILTERCONTEXT *context, int32_t status) {
    qelgen_error(context, status, 0, nullptr);
    return status;
}

// From the header on, with the stream open: the driver, the device, the
// picture.
int32_t ImportStream(FILTERCONTEXT *context, uintptr_t stream) {
    XWDHEADER header;
    if (!ReadHeader(stream, &header))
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
        status = ReadColorMap(context, stream, &header);
        if (status == 0)
            status = ReadRaster(context, stream, &header);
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
    const FILTEROPTIONS *options = ContextOptions(context);
    const kv::filter::InputStream input(
        context->szFileName, options->pfnHostIO,
        context->pInterpret != nullptr ? context->pInterpret->dwIOSource : 0,
        context->pHostStatus != nullptr ? context->pHostStatus->hFileData : 0);
    if (input.stream() == 0)
        return scope.status(Fail(context, KUVET_STATUS_INPUT_NOT_OPENED));
    return scope.status(ImportStream(context, input.stream()));
}

} // extern "C"
