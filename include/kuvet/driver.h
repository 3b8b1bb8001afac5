/* The output driver contract: cells, records, slot numbers and the typed
 * signature of every slot.  The filter and every driver include this same
 * header.  Call each slot through its own typed pointer. */
#ifndef KUVET_DRIVER_H
#define KUVET_DRIVER_H

#include <kuvet/api.h>
#include <kuvet/types.h>
#include <stddef.h>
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
    DRV_ERR_GEOMETRY = 304,
    DRV_ERR_LIMIT = 306,    /* the output format cannot hold the picture (C_GetErrorSentence) */
    DRV_ERR_CANCELLED = 901 /* the host asked the driver to stop (during its own work) */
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

/* ------------------------------------------------------------ in-memory output
 *
 * With the device-open text2 "memory" (KUVET_MEMORY_OUTPUT) vordel.flt writes
 * no file: it hands the picture to callbacks of the host.  The host puts the
 * address of a DRVMEMORYOUTPUT it keeps alive for the whole import in the
 * interpret structure's dwDeviceParam, which reaches DrvOpenDevice as its
 * device value; text1 is not used.  A device value of 0, a record whose
 * cbSize is smaller than this header's or one without both callbacks is
 * refused as an output that cannot be created (filter code 14).
 *
 * Both callbacks run on the thread that called ImportFile, inside the import:
 *  pfnBegin once, when the raster begins and before any row, with the
 *      picture's size and kind.  An indexed picture (the filter sent 1, 4 or
 *      8 bits per pixel) arrives as one index per byte with its colour table
 *      of 1 << nSourceBits entries (2, 16 or 256; entries the file did not set
 *      are black, so every index has a colour); a direct picture arrives as
 *      red, green, blue bytes and has no table.
 *  pfnRows after every band the filter sends, top row first: nRows rows from
 *      row nFirstRow on, each nWidth * nBytesPerPixel bytes, cbStride apart.
 *      The bytes are valid only during the call.
 * A callback returns 0 to go on; any other value makes the driver queue a
 * write failure (filter code 23), after which no further callback is made.
 * ImportFile's status says whether the picture arrived whole: a host keeps
 * what it received only when that is 0 (a cancelled or failed import may
 * stop after any band). */
#define KUVET_MEMORY_OUTPUT "memory"

typedef struct tagDRVMEMORYPICTURE {
    int32_t nWidth;              /* columns */
    int32_t nHeight;             /* rows */
    int32_t nBytesPerPixel;      /* 1: an index per byte; 3: red, green, blue */
    int32_t nSourceBits;         /* bits per pixel the filter sent: 1, 4, 8 or 24 */
    int32_t nColors;             /* entries of lpColorTable; 0 for a direct picture */
    const uint8_t *lpColorTable; /* nColors red, green, blue triples, or null */
} DRVMEMORYPICTURE;

typedef int32_t (*PFN_DrvMemoryBegin)(void *lpContext, const DRVMEMORYPICTURE *picture);
typedef int32_t (*PFN_DrvMemoryRows)(void *lpContext, int32_t nFirstRow, int32_t nRows,
                                     const uint8_t *lpRows, size_t cbStride);

typedef struct tagDRVMEMORYOUTPUT {
    uint32_t cbSize; /* sizeof(DRVMEMORYOUTPUT) */
    void *lpContext; /* first argument of both callbacks */
    PFN_DrvMemoryBegin pfnBegin;
    PFN_DrvMemoryRows pfnRows;
} DRVMEMORYOUTPUT;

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

/* C_GetErrorSentence, an optional entry of a driver's export table: the
 * driver's own sentence for its first queued error when that error is a
 * limit of the driver rather than a failed system call ("WebP holds at most
 * 16383 pixels in either direction; the picture is 20000 by 10").  Returns
 * the driver error code the sentence belongs to (0 when there is none) and
 * copies the sentence into text as C_GetSystemError does.  Kept until the
 * instance opens a device again.  The filter asks when C_GetSystemError has
 * no errno for the error, and puts the sentence into the thread's reason
 * (KUVET_REASON_OUTPUT_LIMIT for DRV_ERR_LIMIT). */
typedef int32_t (*PFN_C_GetErrorSentence)(void *instance, char *text, int32_t size);

KUVET_END_DECLS

KUVET_STATIC_ASSERT(sizeof(COORDCELL) == 8, "coordinate cell");
KUVET_STATIC_ASSERT(sizeof(CELL) == 4, "count cell");
KUVET_STATIC_ASSERT(sizeof(COLORREC) == 12, "colour record");
KUVET_STATIC_ASSERT(sizeof(ERRREC) == 4, "error record");
KUVET_STATIC_ASSERT(sizeof(DRVMEMORYOUTPUT) == 32, "in-memory output record");

#endif
