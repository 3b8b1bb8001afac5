// Typed calls of the driver table's slots.  OpenGDSF has checked that every
// slot called here is present, so callers holding a driver record from it
// call straight through.
#ifndef KUVET_DEVICE_DRIVER_CALLS_H
#define KUVET_DEVICE_DRIVER_CALLS_H

#include <kuvet/device.h>
#include <kuvet/driver.h>

namespace kv::device {

// The slots the filter calls; a driver lacking any of them is refused.
inline constexpr int kRequiredSlots[] = {
    DRV_BEGIN_PICTURE, DRV_BEGIN_PICTURE_BODY, DRV_END_PICTURE,      DRV_VDC_TYPE,
    DRV_SCALING_MODE,  DRV_VDC_EXTENT,         DRV_BACKGROUND_COLOR, DRV_RASTER_ROWS,
    DRV_BEGIN_RASTER,  DRV_END_RASTER,         DRV_COLOR_TABLE,      DRV_INQUIRE_ERROR,
    DRV_CLEAR_ERRORS,  DRV_OPEN_DEVICE,        DRV_ACTIVATE_DEVICE,  DRV_DEACTIVATE_DEVICE,
    DRV_CLOSE_DEVICE,  DRV_CLOSE_INSTANCE,     DRV_DEVICE_VIEWPORT,  DRV_HOST_TEXTS,
};

// Sets the thread's reason for a driver error mapped to `code`, with the
// errno and sentence of the driver's C_GetSystemError when it has one and
// a system call failed; otherwise the code's own sentence comes later, when
// it is reported.
void explainDriverError(const DRIVERRECORD *driver, int32_t code);

// Neither the number nor the entry is checked here, and the cast hides a wrong signature from the
// compiler: Proc must be the type that belongs to the slot, and a slot newly called through this
// must also join kRequiredSlots, or a driver without it is called through null.
template <typename Proc> Proc slot(const DRIVERRECORD *driver, int number) {
    return reinterpret_cast<Proc>(driver->pTable[number]);
}

inline void drvBeginPicture(const DRIVERRECORD *d, const char *name) {
    slot<PFN_DrvBeginPicture>(d, DRV_BEGIN_PICTURE)(d->pInstance, name);
}
// PFN_DrvNoArgs serves several slots, so a wrong slot number here would still compile.
inline void drvBeginPictureBody(const DRIVERRECORD *d) {
    slot<PFN_DrvNoArgs>(d, DRV_BEGIN_PICTURE_BODY)(d->pInstance);
}
inline void drvEndPicture(const DRIVERRECORD *d) {
    slot<PFN_DrvNoArgs>(d, DRV_END_PICTURE)(d->pInstance);
}
inline void drvVdcType(const DRIVERRECORD *d, int16_t type) {
    slot<PFN_DrvVdcType>(d, DRV_VDC_TYPE)(d->pInstance, type);
}
inline void drvScalingMode(const DRIVERRECORD *d, int16_t mode, const double pair[2]) {
    slot<PFN_DrvScalingMode>(d, DRV_SCALING_MODE)(d->pInstance, mode, pair);
}
// Shares its procedure type with drvDeviceViewport; only the slot number tells the two calls
// apart. The array bound is not enforced, so the caller must supply four cells.
inline void drvVdcExtent(const DRIVERRECORD *d, const COORDCELL rect[4]) {
    slot<PFN_DrvRect>(d, DRV_VDC_EXTENT)(d->pInstance, rect);
}
inline void drvBackgroundColor(const DRIVERRECORD *d, const COLORREC *color) {
    slot<PFN_DrvBackgroundColor>(d, DRV_BACKGROUND_COLOR)(d->pInstance, color);
}
inline void drvRasterRows(const DRIVERRECORD *d, const COORDCELL corners[6], const CELL counts[2],
                          const CELL *precision, const uint8_t *rows) {
    slot<PFN_DrvRasterRows>(d, DRV_RASTER_ROWS)(d->pInstance, corners, counts, precision, 1, rows);
}
// The precision and the mode go by address, but direct goes by value.
inline void drvBeginRaster(const DRIVERRECORD *d, const COORDCELL corners[6], const CELL counts[2],
                           const CELL *precision, int32_t direct, const CELL *mode) {
    slot<PFN_DrvBeginRaster>(d, DRV_BEGIN_RASTER)(d->pInstance, corners, counts, precision, direct,
                                                  1, mode, 0);
}
inline void drvEndRaster(const DRIVERRECORD *d) {
    slot<PFN_DrvNoArgs>(d, DRV_END_RASTER)(d->pInstance);
}
inline void drvColorTable(const DRIVERRECORD *d, const int16_t *start, int16_t count,
                          const COLORREC *records) {
    slot<PFN_DrvColorTable>(d, DRV_COLOR_TABLE)(d->pInstance, start, count, records);
}
// The count is passed by address and lives only for this call. cgierror sets the flag to 0
// beforehand and reads the record only when the flag comes back non-zero.
inline void drvInquireError(const DRIVERRECORD *d, int32_t *flag, ERRREC *record) {
    const int32_t one = 1;
    slot<PFN_DrvInquireError>(d, DRV_INQUIRE_ERROR)(d->pInstance, &one, flag, record);
}
// cgierror does not make this call; chk_esc does, after it has fetched a non-zero code.
inline void drvClearErrors(const DRIVERRECORD *d) {
    slot<PFN_DrvNoArgs>(d, DRV_CLEAR_ERRORS)(d->pInstance);
}
// The status comes back directly, not through the error queue. On non-zero, openAndActivate maps
// it and returns without closing, as nothing was opened; on 0 it still asks the queue.
inline int16_t drvOpenDevice(const DRIVERRECORD *d, const char *text1, const char *text2,
                             intptr_t deviceValue, HOSTSTATUS *host) {
    return slot<PFN_DrvOpenDevice>(d, DRV_OPEN_DEVICE)(d->pInstance, text1, text2, 0, deviceValue,
                                                       host);
}
// Gives no status, so openAndActivate asks cgierror afterwards and closes the device itself if an
// error is waiting.
inline void drvActivateDevice(const DRIVERRECORD *d, const char *text) {
    slot<PFN_DrvActivateDevice>(d, DRV_ACTIVATE_DEVICE)(d->pInstance, text);
}
// CloseDevice calls this before drvCloseDevice and reads the error queue in between, so that a
// failure here is reported on its own.
inline void drvDeactivateDevice(const DRIVERRECORD *d) {
    slot<PFN_DrvNoArgs>(d, DRV_DEACTIVATE_DEVICE)(d->pInstance);
}
// A non-zero status replaces the code CloseDevice already holds: with 61 pending, a failed close
// returns the mapped close error, while a status of 0 leaves 61 as the result.
inline int16_t drvCloseDevice(const DRIVERRECORD *d) {
    return slot<PFN_DrvStatus>(d, DRV_CLOSE_DEVICE)(d->pInstance);
}
// Must be the last call through the record: CloseGDSF then releases the library and frees the
// record, whatever status this gives.
inline int16_t drvCloseInstance(const DRIVERRECORD *d) {
    return slot<PFN_DrvStatus>(d, DRV_CLOSE_INSTANCE)(d->pInstance);
}
inline void drvDeviceViewport(const DRIVERRECORD *d, const COORDCELL rect[4]) {
    slot<PFN_DrvRect>(d, DRV_DEVICE_VIEWPORT)(d->pInstance, rect);
}
inline void drvHostTexts(const DRIVERRECORD *d, const char *t1, const char *t2, const char *t3) {
    slot<PFN_DrvHostTexts>(d, DRV_HOST_TEXTS)(d->pInstance, t1, t2, t3);
}

} // namespace kv::device

#endif
