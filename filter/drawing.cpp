// Coordinate space and picture frame of an import.
#include "filter/drawing.h"

#include "device/picture.h"

#include <kuvet/device.h>

#include <cstring>

namespace kv::xwd {

namespace {

constexpr char kPictureName[] = "PICTURE 1";
// Millimetres per coordinate unit at 96 units per inch: one unit in the last
// place below 25.4 / 96.
constexpr uint64_t kMillimetresPerUnitBits = 0x3FD0EEEEEEEEEEEEull;
constexpr int16_t kIntegerCoordinates = 0;
constexpr int16_t kScalingMetric = 1;

} // namespace

void describeDrawing(FILTERCONTEXT *context, uintptr_t stream, const XWDHEADER &header) {
    COORDCELL extent[4];
    for (COORDCELL &cell : extent)
        cell.d = 0.0; // no stale bytes beside the 16-bit values
    extent[2].i = static_cast<int16_t>(header.window_width & 0xFFFFu);
    extent[3].i = static_cast<int16_t>(header.window_height & 0xFFFFu);
    double scaling[2];
    std::memcpy(&scaling[0], &kMillimetresPerUnitBits, sizeof(double));
    scaling[1] = scaling[0]; // the same size in both directions

    // The picture calls of device/, whether exported (kuvet/device.h) or
    // not (device/picture.h), in the one order the driver expects.
    using namespace kv::device;
    setVdcType(context, kIntegerCoordinates);
    Get_File_Size_Qelio(stream, context);
    BeginPic(context, kPictureName);
    setVdcExtent(context, extent);
    setScalingMode(context, kScalingMetric, scaling);
    SetViewport(context, 0, extent, kScalingMetric);
    BeginPicBody(context);
}

} // namespace kv::xwd
