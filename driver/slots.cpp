// The driver table's slots.  Each writes its trace line (when a trace is
// being written or before any device opened) and hands the work to the
// instance's device.
#include "driver/instance.h"

#include <kuvet/driver.h>

namespace vordel {
namespace {

// Turns calls through a table of untyped function pointers into work on one Instance, which is
// passed as an opaque pointer. A slot that does work builds a Traced on the stack, adds its
// arguments as words, calls the device, colour table or error queue, and leaves the line to be
// finished by the destructor. Results travel two ways: open and close return a status, while
// failures in the other slots are queued in the instance until drvInquireError pops them. The VDC
// type and the colour table are kept between calls, so they must arrive before the slots that read
// them.
Instance *self(void *instance) {
    return static_cast<Instance *>(instance);
}

// A slot call's trace line; once it is written, a trace output that has
// failed becomes a queued write error.
class Traced {
  public:
    Traced(Instance &in, int16_t slot, const char *name)
        : in_(in), slot_(slot), line(in.traceFile(), in.earlyLog(), name) {}
    // The line is ended here and not left to its own destructor, which runs after this body:
    // checkOutput must see the result of writing this very line. Early returns in the slots
    // therefore still finish their line and check the output.
    ~Traced() {
        line.end();
        in_.device.checkOutput(slot_);
    }
    // Zero adds no word, so a line without "error=" means the slot queued nothing itself.
    void outcome(int16_t queued) {
        if (queued != 0)
            line.integer("error", queued);
    }

  private:
    Instance &in_;
    int16_t slot_;

  public:
    TraceLine line;
};

void drvBeginPicture(void *instance, const char *name) {
    if (!instance)
        return;
    Traced call(*self(instance), DRV_BEGIN_PICTURE, "DrvBeginPicture");
    call.line.text("name", name);
}

void drvBeginPictureBody(void *instance) {
    // The unnamed Traced dies at the end of its statement, so the line is complete at once.
    if (instance)
        Traced(*self(instance), DRV_BEGIN_PICTURE_BODY, "DrvBeginPictureBody");
}

// The end of the picture pushes out what is buffered, so that a failing
// output is a queued error the filter fetches when it closes the device.
void drvEndPicture(void *instance) {
    if (!instance)
        return;
    // The inner block ends the trace line before the flush, so the line is already handed over
    // when flushOutput runs.
    Instance &in = *self(instance);
    { Traced(in, DRV_END_PICTURE, "DrvEndPicture"); }
    in.device.flushOutput(DRV_END_PICTURE);
}

void drvVdcType(void *instance, int16_t type) {
    if (!instance)
        return;
    Instance &in = *self(instance);
    // Stored for drvVdcExtent and drvDeviceViewport, which print their cells as integers when it
    // is 0 and as reals otherwise. A type sent after them does not change lines already written.
    in.vdcType = type;
    Traced call(in, DRV_VDC_TYPE, "DrvVdcType");
    call.line.integer("type", type);
}

void drvScalingMode(void *instance, int16_t mode, const double pair[2]) {
    if (!instance)
        return;
    Traced call(*self(instance), DRV_SCALING_MODE, "DrvScalingMode");
    call.line.integer("mode", mode);
    call.line.reals("pair", pair, 2);
}

void drvVdcExtent(void *instance, const COORDCELL rect[4]) {
    if (!instance)
        return;
    Instance &in = *self(instance);
    Traced call(in, DRV_VDC_EXTENT, "DrvVdcExtent");
    // The rectangle goes to the trace alone; the device is not told of it.
    call.line.vdcCells("rect", rect, 4, in.vdcType);
}

void drvDeviceViewport(void *instance, const COORDCELL rect[4]) {
    if (!instance)
        return;
    Instance &in = *self(instance);
    Traced call(in, DRV_DEVICE_VIEWPORT, "DrvDeviceViewport");
    call.line.vdcCells("rect", rect, 4, in.vdcType);
}

void drvBackgroundColor(void *instance, const COLORREC *color) {
    if (!instance)
        return;
    Traced call(*self(instance), DRV_BACKGROUND_COLOR, "DrvBackgroundColor");
    if (color == nullptr) {
        call.line.raw("rgb=null");
        return;
    }
    // Only the integer member of each cell is set, which is the form cells() reads.
    COORDCELL rgb[3] = {};
    rgb[0].i = color->red, rgb[1].i = color->green, rgb[2].i = color->blue;
    call.line.cells("rgb", rgb, 3);
}

void drvColorTable(void *instance, const int16_t *start, int16_t count, const COLORREC *records) {
    if (!instance)
        return;
    Instance &in = *self(instance);
    Traced call(in, DRV_COLOR_TABLE, "DrvColorTable");
    // A null start counts as index 0.
    int first = start ? *start : 0;
    call.line.integer("start", first);
    call.line.integer("count", count);
    // A count of 0 with null records is valid and goes on to the normal assign; a count of -1, or
    // 3 with null records, is refused. A refusal assigns zero entries, so a later raster does not
    // use the previous table's colours by mistake.
    if (count < 0 || (count > 0 && records == nullptr)) {
        in.colorTable.assign(0, 0, nullptr);
        in.errors.push(DRV_ERR_GEOMETRY, DRV_COLOR_TABLE);
        call.outcome(DRV_ERR_GEOMETRY);
        return;
    }
    in.colorTable.assign(first, count, records);
    // The checksum serves only the trace, so it is not computed when no line is being built.
    if (call.line.active())
        call.line.hex("crc", colorTableCrc(records, count));
}

// Shared by the two raster slots so their lines read alike. The six corner cells are three points
// of two: P is cells 0 and 1, Q 2 and 3, R 4 and 5.
void traceRasterCells(TraceLine &line, const COORDCELL corners[6], const CELL counts[2],
                      const CELL *precision) {
    if (!line.active())
        return;
    if (corners == nullptr) {
        line.raw("corners=null");
    } else {
        line.cells("P", corners, 2);
        line.cells("Q", corners + 2, 2);
        line.cells("R", corners + 4, 2);
    }
    line.counts("counts", counts, 2);
    line.counts("precision", precision, 1);
}

void drvBeginRaster(void *instance, const COORDCELL corners[6], const CELL counts[2],
                    const CELL *precision, int32_t direct, int32_t one, const CELL *mode,
                    int32_t zero) {
    if (!instance)
        return;
    Instance &in = *self(instance);
    Traced call(in, DRV_BEGIN_RASTER, "DrvBeginRaster");
    traceRasterCells(call.line, corners, counts, precision);
    call.line.integer("direct", direct);
    call.line.integer("one", one);
    call.line.counts("mode", mode, 1);
    call.line.integer("zero", zero);
    // The device gets only the counts, the precision and the current colour table; the other
    // arguments are just traced.
    call.outcome(in.device.beginRaster(counts, precision, in.colorTable));
}

void drvRasterRows(void *instance, const COORDCELL corners[6], const CELL counts[2],
                   const CELL *precision, int32_t one, const uint8_t *rows) {
    if (!instance)
        return;
    Instance &in = *self(instance);
    Traced call(in, DRV_RASTER_ROWS, "DrvRasterRows");
    traceRasterCells(call.line, corners, counts, precision);
    call.line.integer("one", one);
    // The device is given a place for the checksum only while tracing. It stays empty if the
    // device does not fill it, and then no crc word is written.
    std::optional<uint32_t> crc;
    int16_t queued =
        in.device.rasterRows(counts, precision, rows, in.device.tracing() ? &crc : nullptr);
    if (crc)
        call.line.hex("crc", *crc);
    // Held back until now so that the error word follows the crc.
    call.outcome(queued);
}

void drvEndRaster(void *instance) {
    if (!instance)
        return;
    Instance &in = *self(instance);
    Traced call(in, DRV_END_RASTER, "DrvEndRaster");
    call.outcome(in.device.endRaster());
}

void drvInquireError(void *instance, const int32_t *one, int32_t *flag, ERRREC *record) {
    if (!instance)
        return;
    Instance &in = *self(instance);
    Traced call(in, DRV_INQUIRE_ERROR, "DrvInquireError");
    call.line.integer("one", one ? *one : 0);
    ERRREC pending{};
    // The null test comes first: without a record to fill, nothing is popped and the error stays
    // queued for a later call.
    bool found = record != nullptr && in.errors.pop(pending);
    if (found)
        *record = pending;
    // With a null flag the error is still removed and copied to the record. When none is found the
    // record is left untouched.
    if (flag != nullptr)
        *flag = found ? 1 : 0;
    if (!found) {
        call.line.raw("-> none");
        return;
    }
    call.line.raw("->");
    call.line.integer("code", pending.code);
    call.line.integer("function", pending.function);
}

void drvClearErrors(void *instance) {
    if (!instance)
        return;
    Instance &in = *self(instance);
    // Cleared before the trace line is written, so a trace failure met by that line is queued
    // afterwards and survives.
    in.errors.clear();
    Traced(in, DRV_CLEAR_ERRORS, "DrvClearErrors");
}

// A trace that opens begins with the calls made before it (the host
// texts); what a device-open refusal logged stays in the early log too.
int16_t drvOpenDevice(void *instance, const char *text1, const char *text2, int32_t zero,
                      intptr_t deviceValue, HOSTSTATUS *host) {
    if (!instance)
        return DRV_ERR_CREATE;
    Instance &in = *self(instance);
    // The device opens first because that decides whether a trace file exists. The early text is
    // then copied ahead of this call's own line, which is why Traced is built only further down.
    int16_t status = in.device.open(text1, text2, deviceValue, host);
    if (OutputFile *trace = in.traceFile()) {
        trace->write(in.early.text, in.early.used);
        if (in.early.overflowed)
            trace->write("# earlier calls dropped\n", 24);
    }
    // Tested apart from the trace: a device opened without one drops the early text too, while a
    // refused open keeps it for the next attempt.
    if (in.device.isOpen())
        in.early.clear();
    Traced call(in, DRV_OPEN_DEVICE, "DrvOpenDevice");
    call.line.text("text1", text1);
    call.line.text("text2", text2);
    call.line.integer("zero", zero);
    call.line.integer("device", long(deviceValue));
    call.line.raw(host ? "host=set" : "host=null");
    call.line.raw("->");
    call.line.integer("status", status);
    return status;
}

void drvActivateDevice(void *instance, const char *text) {
    if (!instance)
        return;
    Traced call(*self(instance), DRV_ACTIVATE_DEVICE, "DrvActivateDevice");
    call.line.text("text", text);
}

void drvDeactivateDevice(void *instance) {
    if (instance)
        Traced(*self(instance), DRV_DEACTIVATE_DEVICE, "DrvDeactivateDevice");
}

int16_t drvCloseDevice(void *instance) {
    if (!instance)
        return 0;
    Instance &in = *self(instance);
    { Traced(in, DRV_CLOSE_DEVICE, "DrvCloseDevice"); }
    // The trace line has ended by now, so its destructor does not touch the device after the
    // close; the returned status is therefore not in the trace.
    return in.device.close();
}

// The instance ends here: an open device is discarded, never committed.
int16_t drvCloseInstance(void *instance) {
    // Deleting null does nothing, so no test is needed. The pointer must not be passed to a slot
    // again.
    delete self(instance);
    return 0;
}

void drvHostTexts(void *instance, const char *t1, const char *t2, const char *t3) {
    if (!instance)
        return;
    Traced call(*self(instance), DRV_HOST_TEXTS, "DrvHostTexts");
    call.line.text("t1", t1);
    call.line.text("t2", t2);
    call.line.text("t3", t3);
}

// Callers name the Slot type explicitly, so a function whose signature differs from its PFN type
// fails to compile before the cast erases the type.
template <typename Slot> void *slotAddress(Slot slot) {
    return reinterpret_cast<void *>(slot);
}

} // namespace

// Writes only the entries listed, so the table must reach the highest DRV_ index used here, and
// other entries keep what the caller put there.
void fillDriverTable(void **table) {
    table[DRV_BEGIN_PICTURE] = slotAddress<PFN_DrvBeginPicture>(drvBeginPicture);
    table[DRV_BEGIN_PICTURE_BODY] = slotAddress<PFN_DrvNoArgs>(drvBeginPictureBody);
    table[DRV_END_PICTURE] = slotAddress<PFN_DrvNoArgs>(drvEndPicture);
    table[DRV_VDC_TYPE] = slotAddress<PFN_DrvVdcType>(drvVdcType);
    table[DRV_SCALING_MODE] = slotAddress<PFN_DrvScalingMode>(drvScalingMode);
    table[DRV_VDC_EXTENT] = slotAddress<PFN_DrvRect>(drvVdcExtent);
    table[DRV_BACKGROUND_COLOR] = slotAddress<PFN_DrvBackgroundColor>(drvBackgroundColor);
    table[DRV_RASTER_ROWS] = slotAddress<PFN_DrvRasterRows>(drvRasterRows);
    table[DRV_BEGIN_RASTER] = slotAddress<PFN_DrvBeginRaster>(drvBeginRaster);
    table[DRV_END_RASTER] = slotAddress<PFN_DrvNoArgs>(drvEndRaster);
    table[DRV_COLOR_TABLE] = slotAddress<PFN_DrvColorTable>(drvColorTable);
    table[DRV_INQUIRE_ERROR] = slotAddress<PFN_DrvInquireError>(drvInquireError);
    table[DRV_CLEAR_ERRORS] = slotAddress<PFN_DrvNoArgs>(drvClearErrors);
    table[DRV_OPEN_DEVICE] = slotAddress<PFN_DrvOpenDevice>(drvOpenDevice);
    table[DRV_ACTIVATE_DEVICE] = slotAddress<PFN_DrvActivateDevice>(drvActivateDevice);
    table[DRV_DEACTIVATE_DEVICE] = slotAddress<PFN_DrvNoArgs>(drvDeactivateDevice);
    table[DRV_CLOSE_DEVICE] = slotAddress<PFN_DrvStatus>(drvCloseDevice);
    table[DRV_CLOSE_INSTANCE] = slotAddress<PFN_DrvStatus>(drvCloseInstance);
    table[DRV_DEVICE_VIEWPORT] = slotAddress<PFN_DrvRect>(drvDeviceViewport);
    table[DRV_HOST_TEXTS] = slotAddress<PFN_DrvHostTexts>(drvHostTexts);
}

} // namespace vordel
