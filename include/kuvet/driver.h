/* The output driver contract: cells, records, slot numbers and the typed
 * signature of every slot.  The filter and every driver include this same
 * header.  Call each slot through its own typed pointer. */
#ifndef KUVET_DRIVER_H
#define KUVET_DRIVER_H

#include <kuvet/api.h>
#include <kuvet/types.h>
#include <stdint.h>

KUVET_BEGIN_DECLS

/* Coordinate cell: a 16-bit integer in its first two bytes, or a double. */
typedef union tagCOORDCELL {
    int16_t i;
    double d;
} COORDCELL;

/* Count cell, precision cell, mode cell: a 16-bit value in 4 bytes. */
typedef struct tagCELL {
    int16_t v;
    int16_t pad;
} CELL;

/* Colour record: each component an unsigned byte in the first byte of a
 * 4-byte cell, the rest zero. */
typedef struct tagCOLORREC {
    uint8_t red, red_pad[3];
    uint8_t green, green_pad[3];
    uint8_t blue, blue_pad[3];
} COLORREC;

typedef struct tagERRREC {
    int16_t code;
    int16_t function;
} ERRREC;

/* Slot numbers of the driver table. */
enum {
    DRV_BEGIN_PICTURE = 5,
    DRV_BEGIN_PICTURE_BODY = 6,
    DRV_END_PICTURE = 7,
    DRV_VDC_TYPE = 29,
    DRV_SCALING_MODE = 51,
    DRV_VDC_EXTENT = 58,
    DRV_BACKGROUND_COLOR = 59,
    DRV_RASTER_ROWS = 107,
    DRV_BEGIN_RASTER = 143,
    DRV_END_RASTER = 144,
    DRV_COLOR_TABLE = 181,
    DRV_INQUIRE_ERROR = 300,
    DRV_CLEAR_ERRORS = 301,
    DRV_OPEN_DEVICE = 303,
    DRV_ACTIVATE_DEVICE = 305,
    DRV_DEACTIVATE_DEVICE = 306,
    DRV_CLOSE_DEVICE = 307,
    DRV_CLOSE_INSTANCE = 308,
    DRV_DEVICE_VIEWPORT = 310,
    DRV_HOST_TEXTS = 316,
    DRV_TABLE_SIZE = 317 /* a driver table has at least this many entries */
};

/* Driver error codes of vordel.flt (DrvInquireError records). */
enum {
    DRV_ERR_NO_MEMORY = 300,
    DRV_ERR_WRITE = 301,
    DRV_ERR_CREATE = 302,
    DRV_ERR_FORMAT = 303,
    DRV_ERR_GEOMETRY = 304
};

typedef void (*PFN_DrvBeginPicture)(void *instance, const char *name);
typedef void (*PFN_DrvNoArgs)(void *instance); /* slots 6, 7, 144, 301, 306 */
typedef void (*PFN_DrvVdcType)(void *instance, int16_t type);
typedef void (*PFN_DrvScalingMode)(void *instance, int16_t mode, const double pair[2]);
typedef void (*PFN_DrvRect)(void *instance, const COORDCELL rect[4]); /* slots 58, 310 */
typedef void (*PFN_DrvBackgroundColor)(void *instance, const COLORREC *color);
typedef void (*PFN_DrvRasterRows)(void *instance, const COORDCELL corners[6], const CELL counts[2],
                                  const CELL *precision, int32_t one, const uint8_t *rows);
typedef void (*PFN_DrvBeginRaster)(void *instance, const COORDCELL corners[6], const CELL counts[2],
                                   const CELL *precision, int32_t direct, int32_t one,
                                   const CELL *mode, int32_t zero);
typedef void (*PFN_DrvColorTable)(void *instance, const int16_t *start, int16_t count,
                                  const COLORREC *records);
typedef void (*PFN_DrvInquireError)(void *instance, const int32_t *one, int32_t *flag,
                                    ERRREC *record);
typedef int16_t (*PFN_DrvOpenDevice)(void *instance, const char *text1, const char *text2,
                                     int32_t zero, intptr_t deviceValue, HOSTSTATUS *host);
typedef void (*PFN_DrvActivateDevice)(void *instance, const char *text);
typedef int16_t (*PFN_DrvStatus)(void *instance); /* slots 307, 308 */
typedef void (*PFN_DrvHostTexts)(void *instance, const char *t1, const char *t2, const char *t3);

/* Entry points a driver publishes through its export table. */
typedef void *(*PFN_C_OpenCGI)(intptr_t unused);
typedef void **(*PFN_C_GetGDSFAddr)(void *instance);
typedef int16_t (*PFN_UnLoadGDSF)(LIBRECORD *library);
typedef void (*PFN_fltLoadPointers)(LIBRECORD *library);

/* C_GetSystemError, an optional entry of a driver's export table (looked up
 * by name like C_OpenCGI): the system's reason behind the driver's errors.
 * An error record holds only a code and a function number; when the first
 * error an instance queued (or the first non-zero status of its
 * DrvOpenDevice or DrvCloseDevice) came from a failed system call (creating,
 * writing, flushing, closing or renaming the output), the driver keeps that
 * call's errno and a sentence of its own saying what it did ("cannot write
 * /out/a.png"), and C_GetSystemError returns the errno (0 when the error had
 * none) and copies the sentence into text: at most size bytes, always
 * terminated when size > 0; text may be null.  The record is kept until the
 * instance opens a device again.  The filter asks after each driver error it
 * maps and puts both into the thread's reason (GetLastReason: nErrno, and
 * szText as "SENTENCE: strerror(errno)"); a driver without this entry works
 * as before. */
typedef int32_t (*PFN_C_GetSystemError)(void *instance, char *text, int32_t size);

KUVET_END_DECLS

KUVET_STATIC_ASSERT(sizeof(COORDCELL) == 8, "coordinate cell");
KUVET_STATIC_ASSERT(sizeof(CELL) == 4, "count cell");
KUVET_STATIC_ASSERT(sizeof(COLORREC) == 12, "colour record");
KUVET_STATIC_ASSERT(sizeof(ERRREC) == 4, "error record");

#endif
