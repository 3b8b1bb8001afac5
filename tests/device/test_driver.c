/* A test-only output driver whose faults a test chooses (test_driver.h).
 *
 * Log lines, one per call, fields separated by single spaces:
 *   fltLoadPointers | C_OpenCGI | C_GetGDSFAddr cell=set|empty | UnLoadGDSF record=same|other
 *   OpenDevice TEXT1|TEXT2|ZERO|VALUE|host=set|null      ActivateDevice TEXT
 *   DeactivateDevice | CloseDevice | CloseInstance | ClearErrors
 *   InquireError one=N FLAG CODE,FUNCTION  (FLAG "pending" or "none"; "-" for nothing)
 *   HostTexts T1|T2|T3        BeginPicture NAME | BeginPictureBody | EndPicture
 *   VdcType T                 ScalingMode MODE A,B (doubles, %g)
 *   VdcExtent C0,C1,C2,C3     DeviceViewport C0,C1,C2,C3 (each cell's 8 bytes as
 *                             a hexadecimal little-endian 64-bit number)
 *   BackgroundColor R,G,B     ColorTable start=S count=N R,G,B ... (one triple per
 *                             record; " padded" after any record with a non-zero pad byte)
 *   BeginRaster cols=C rows=R prec=P direct=D one=O mode=M zero=Z
 *   RasterRows cols=C rows=R prec=P one=O fnv=H (FNV-1a of each row's meaningful bytes)
 *   EndRaster
 */
#include "test_driver.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The terminating null counts towards this size, so the log holds at most 65535 characters. */
#define LOG_SIZE 65536
#define QUEUE_SIZE 16

/* One opened driver instance. The caller gets its address as an opaque pointer, and libraryCell
   normally points at the library field of the same struct, so an instance must not be copied or
   moved. */
typedef struct tagINSTANCE {
    void **libraryCell; /* first field: where the filter stores the library record */
    void *library;
    /* Each instance has its own table, filled in openCGI, so a later change of config.missingSlot
       shows up in instances opened afterwards and not in this one. */
    void *table[DRV_TABLE_SIZE];
} INSTANCE;

/* Static storage starts as zeros, so until testdrv_configure is called the driver has no faults
   set, no missing slot and zero results. */
static TESTDRIVERCONFIG config;
static char logText[LOG_SIZE];
static size_t logLength;
static ERRREC queue[QUEUE_SIZE];
static int queued;
static int32_t openInstances;
/* The record pointer getGDSFAddr last found in an instance. It is kept for comparing addresses in
   unloadGDSF and is not dereferenced. */
static void *lastLibrary;
static LIBRECORD *keptLibrary;
/* An instance the filter cannot close (no DrvCloseInstance slot, no table)
 * is static, so an abandoned one is not a leak. */
static INSTANCE unclosable;

/* On a page of its own, so a test can make it read-only and show that
 * loading the driver again from the same path does not write it. */
char szDLLName[4096] __attribute__((aligned(4096)));

/* Appends formatted text at logLength. It adds no newline itself, so a caller can build one log
   line from several calls, as colorTable does. */
static void note(const char *format, ...) {
    if (logLength >= LOG_SIZE - 1)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(logText + logLength, LOG_SIZE - logLength, format, args);
    va_end(args);
    /* vsnprintf returns the length the whole text would have had, even when it cut it. With 10
       bytes left and a 25-character text, 9 characters are stored and logLength moves by 9, onto
       the terminating null at LOG_SIZE - 1; later calls then return early. */
    if (n > 0)
        logLength += (size_t)n < LOG_SIZE - logLength ? (size_t)n : LOG_SIZE - 1 - logLength;
}

/* Slots call this after writing their log line, which is how one configured error is queued on
   each call of the chosen slot. Once QUEUE_SIZE records wait, further ones are dropped. */
static void afterSlot(int slot) {
    if (config.errorAfterSlot == slot && queued < QUEUE_SIZE)
        queue[queued++] = config.error;
}

/* Reads the whole cell as raw bytes, so stray bytes beside the coordinate show up in the log too.
   memcpy avoids reading the cell through a pointer of another type. */
static unsigned long long cellBits(const COORDCELL *cell) {
    unsigned long long bits = 0;
    memcpy(&bits, cell, sizeof bits);
    return bits;
}

static void noteRect(const char *name, const COORDCELL rect[4]) {
    note("%s 0x%llx,0x%llx,0x%llx,0x%llx\n", name, cellBits(&rect[0]), cellBits(&rect[1]),
         cellBits(&rect[2]), cellBits(&rect[3]));
}

/* Returns 1 as soon as one pad byte of any of the three channels is non-zero, so a test can tell
   whether the sender cleared its records. */
static int padded(const COLORREC *c) {
    for (int i = 0; i < 3; ++i)
        if (c->red_pad[i] || c->green_pad[i] || c->blue_pad[i])
            return 1;
    return 0;
}

/* ------------------------------------------------------------------ slots */

static void beginPicture(void *instance, const char *name) {
    (void)instance;
    note("BeginPicture %s\n", name);
    afterSlot(DRV_BEGIN_PICTURE);
}

/* Generates a slot that takes nothing but the instance. The text must be a string literal, because
   it is joined to the newline at compile time, and must hold no percent sign, because the result
   is used as a format. */
#define NO_ARG_SLOT(fn, text, number)                                                              \
    static void fn(void *instance) {                                                               \
        (void)instance;                                                                            \
        note(text "\n");                                                                           \
        afterSlot(number);                                                                         \
    }
NO_ARG_SLOT(beginPictureBody, "BeginPictureBody", DRV_BEGIN_PICTURE_BODY)
NO_ARG_SLOT(endPicture, "EndPicture", DRV_END_PICTURE)
NO_ARG_SLOT(endRaster, "EndRaster", DRV_END_RASTER)
NO_ARG_SLOT(deactivateDevice, "DeactivateDevice", DRV_DEACTIVATE_DEVICE)

static void clearErrors(void *instance) {
    (void)instance;
    note("ClearErrors\n");
    /* The queue is emptied before afterSlot runs, so an error configured for this very slot
       survives the clearing and is there for the next inquiry. */
    queued = 0;
    afterSlot(DRV_CLEAR_ERRORS);
}

static void vdcType(void *instance, int16_t type) {
    (void)instance;
    note("VdcType %d\n", type);
    afterSlot(DRV_VDC_TYPE);
}

static void scalingMode(void *instance, int16_t mode, const double pair[2]) {
    (void)instance;
    note("ScalingMode %d %g,%g\n", mode, pair[0], pair[1]);
    afterSlot(DRV_SCALING_MODE);
}

static void vdcExtent(void *instance, const COORDCELL rect[4]) {
    (void)instance;
    noteRect("VdcExtent", rect);
    afterSlot(DRV_VDC_EXTENT);
}

static void deviceViewport(void *instance, const COORDCELL rect[4]) {
    (void)instance;
    noteRect("DeviceViewport", rect);
    afterSlot(DRV_DEVICE_VIEWPORT);
}

static void backgroundColor(void *instance, const COLORREC *c) {
    (void)instance;
    note("BackgroundColor %d,%d,%d%s\n", c->red, c->green, c->blue, padded(c) ? " padded" : "");
    afterSlot(DRV_BACKGROUND_COLOR);
}

/* The start index arrives by address and the count by value. Two records starting at 2 give a line
   such as "ColorTable start=2 count=2 40,255,0 41,254,37"; a count of zero leaves just the first
   part. */
static void colorTable(void *instance, const int16_t *start, int16_t count,
                       const COLORREC *records) {
    (void)instance;
    note("ColorTable start=%d count=%d", *start, count);
    for (int i = 0; i < count; ++i)
        note(" %d,%d,%d%s", records[i].red, records[i].green, records[i].blue,
             padded(&records[i]) ? " padded" : "");
    note("\n");
    afterSlot(DRV_COLOR_TABLE);
}

/* Hashes the rows of a band without their padding, so the result does not depend on what the
   sender left there. An empty band or null rows give the unchanged starting value. */
static uint32_t bandHash(const CELL counts[2], const CELL *precision, const uint8_t *rows) {
    uint32_t hash = 2166136261u;
    /* The depth counts as bits per pixel whether it arrives negative or positive: -4 and 4 both
       give 4. */
    int bits = precision->v < 0 ? -precision->v : precision->v;
    if (counts[0].v <= 0 || counts[1].v <= 0 || rows == NULL)
        return hash;
    /* Rows are rounded up to whole bytes and then to a multiple of four. Five columns of 4 bits
       are 20 bits, so 3 bytes are hashed and the next row starts 4 bytes on. */
    size_t meaningful = ((size_t)counts[0].v * (size_t)bits + 7) / 8;
    size_t stride = (meaningful + 3) & ~(size_t)3;
    for (int r = 0; r < counts[1].v; ++r)
        for (size_t b = 0; b < meaningful; ++b)
            hash = (hash ^ rows[(size_t)r * stride + b]) * 16777619u;
    return hash;
}

static void rasterRows(void *instance, const COORDCELL corners[6], const CELL counts[2],
                       const CELL *precision, int32_t one, const uint8_t *rows) {
    (void)instance;
    (void)corners;
    note("RasterRows cols=%d rows=%d prec=%d one=%d fnv=%08x\n", counts[0].v, counts[1].v,
         precision->v, one, bandHash(counts, precision, rows));
    afterSlot(DRV_RASTER_ROWS);
}

static void beginRaster(void *instance, const COORDCELL corners[6], const CELL counts[2],
                        const CELL *precision, int32_t direct, int32_t one, const CELL *mode,
                        int32_t zero) {
    (void)instance;
    (void)corners;
    note("BeginRaster cols=%d rows=%d prec=%d direct=%d one=%d mode=%d zero=%d\n", counts[0].v,
         counts[1].v, precision->v, direct, one, mode->v, zero);
    afterSlot(DRV_BEGIN_RASTER);
}

/* Hands out the oldest queued error and removes it. The flag is written just when an error is
   pending, so the caller must set it to 0 beforehand. */
static void inquireError(void *instance, const int32_t *one, int32_t *flag, ERRREC *record) {
    (void)instance;
    if (queued == 0) {
        /* Changes the record while leaving the flag alone, which exposes a caller that looks at
           the record without checking the flag first. */
        if (config.faults & TESTDRV_SCRIBBLE_RECORD) {
            record->code = DRV_ERR_NO_MEMORY;
            record->function = 7;
        }
        note("InquireError one=%d none -\n", *one);
        return;
    }
    *record = queue[0];
    /* Moves the remaining records forward to keep them in arrival order. With one record queued
       the size is zero and nothing moves. */
    memmove(queue, queue + 1, sizeof queue[0] * (size_t)(queued - 1));
    --queued;
    *flag = 1;
    note("InquireError one=%d pending %d,%d\n", *one, record->code, record->function);
}

static int16_t openDevice(void *instance, const char *text1, const char *text2, int32_t zero,
                          intptr_t value, HOSTSTATUS *host) {
    (void)instance;
    note("OpenDevice %s|%s|%d|%ld|host=%s\n", text1, text2, zero, (long)value,
         host ? "set" : "null");
    afterSlot(DRV_OPEN_DEVICE);
    return config.openStatus;
}

static void activateDevice(void *instance, const char *text) {
    (void)instance;
    note("ActivateDevice %s\n", text);
    afterSlot(DRV_ACTIVATE_DEVICE);
}

static int16_t closeDevice(void *instance) {
    (void)instance;
    note("CloseDevice\n");
    afterSlot(DRV_CLOSE_DEVICE);
    return config.closeStatus;
}

/* Frees the instance, so it must have come from calloc. openCGI hands out the static one just in
   the cases where this slot cannot be reached. No error is queued here, since the instance is
   gone. */
static int16_t closeInstance(void *instance) {
    note("CloseInstance\n");
    free(instance);
    --openInstances;
    return config.closeInstanceResult;
}

static void hostTexts(void *instance, const char *t1, const char *t2, const char *t3) {
    (void)instance;
    note("HostTexts %s|%s|%s\n", t1, t2, t3);
    afterSlot(DRV_HOST_TEXTS);
}

/* Clearing first leaves a null in each slot the driver does not implement, so a caller can test
   for it. */
static void fillTable(void **table) {
    memset(table, 0, sizeof(void *) * DRV_TABLE_SIZE);
    table[DRV_BEGIN_PICTURE] = (void *)beginPicture;
    table[DRV_BEGIN_PICTURE_BODY] = (void *)beginPictureBody;
    table[DRV_END_PICTURE] = (void *)endPicture;
    table[DRV_VDC_TYPE] = (void *)vdcType;
    table[DRV_SCALING_MODE] = (void *)scalingMode;
    table[DRV_VDC_EXTENT] = (void *)vdcExtent;
    table[DRV_BACKGROUND_COLOR] = (void *)backgroundColor;
    table[DRV_RASTER_ROWS] = (void *)rasterRows;
    table[DRV_BEGIN_RASTER] = (void *)beginRaster;
    table[DRV_END_RASTER] = (void *)endRaster;
    table[DRV_COLOR_TABLE] = (void *)colorTable;
    table[DRV_INQUIRE_ERROR] = (void *)inquireError;
    table[DRV_CLEAR_ERRORS] = (void *)clearErrors;
    table[DRV_OPEN_DEVICE] = (void *)openDevice;
    table[DRV_ACTIVATE_DEVICE] = (void *)activateDevice;
    table[DRV_DEACTIVATE_DEVICE] = (void *)deactivateDevice;
    table[DRV_CLOSE_DEVICE] = (void *)closeDevice;
    table[DRV_CLOSE_INSTANCE] = (void *)closeInstance;
    table[DRV_DEVICE_VIEWPORT] = (void *)deviceViewport;
    table[DRV_HOST_TEXTS] = (void *)hostTexts;
    /* Removes the slot after the table is filled, otherwise the assignments above would put it
       back. Zero means nothing is missing, and numbers outside the table are ignored. */
    if (config.missingSlot > 0 && config.missingSlot < DRV_TABLE_SIZE)
        table[config.missingSlot] = NULL;
}

/* ---------------------------------------------------------- entry points */

static void *openCGI(intptr_t unused) {
    (void)unused;
    note("C_OpenCGI\n");
    if (config.faults & TESTDRV_NULL_INSTANCE)
        return NULL;
    const int closable = config.missingSlot != DRV_CLOSE_INSTANCE &&
                         !(config.faults & (TESTDRV_NO_GETGDSFADDR | TESTDRV_NULL_TABLE));
    INSTANCE *instance = closable ? calloc(1, sizeof *instance) : &unclosable;
    if (instance == NULL)
        return NULL;
    /* calloc has already cleared a new instance, but the static one may still hold the library
       pointer and table of an earlier open. */
    memset(instance, 0, sizeof *instance);
    /* With this fault libraryCell stays null, so the library field is not filled through it and
       getGDSFAddr logs the cell as empty. */
    if (!(config.faults & TESTDRV_NO_LIBRARY_CELL))
        instance->libraryCell = &instance->library;
    fillTable(instance->table);
    ++openInstances;
    return instance;
}

/* Reads the library field at the time of the call, so a record must be stored through libraryCell
   before this to be logged as set and recognised by unloadGDSF. */
static void **getGDSFAddr(void *opaque) {
    INSTANCE *instance = opaque;
    note("C_GetGDSFAddr cell=%s\n", instance->library ? "set" : "empty");
    lastLibrary = instance->library;
    return (config.faults & TESTDRV_NULL_TABLE) ? NULL : instance->table;
}

static int16_t unloadGDSF(LIBRECORD *library) {
    note("UnLoadGDSF record=%s\n", (void *)library == lastLibrary ? "same" : "other");
    /* A non-zero answer keeps the pointer itself, not a copy, so what testdrv_kept_library returns
       is usable for as long as the record's owner leaves it in place. */
    if (config.unloadAnswer != 0)
        keptLibrary = library; /* the driver holds on to its record */
    return config.unloadAnswer;
}

#ifndef TESTDRV_WITHOUT_EXPORTS
/* Static because the library record keeps pointing at it after fltLoadPointers returns. Four
   places are enough for the four possible entries. */
static EXPORTENTRY exportTable[4];

/* Reads the fault bits at load time, so testdrv_configure must run first for a missing export to
   take effect. */
void fltLoadPointers(LIBRECORD *library) {
    /* Advances just for entries that are exported, so the table has no gaps: without C_OpenCGI,
       C_GetGDSFAddr moves to index 0 but keeps its number 2. */
    int n = 0;
    note("fltLoadPointers\n");
    if (!(config.faults & TESTDRV_NO_OPENCGI))
        exportTable[n++] = (EXPORTENTRY){"C_OpenCGI", 1, (void *)openCGI};
    if (!(config.faults & TESTDRV_NO_GETGDSFADDR))
        exportTable[n++] = (EXPORTENTRY){"C_GetGDSFAddr", 2, (void *)getGDSFAddr};
    if (!(config.faults & TESTDRV_NO_UNLOAD))
        exportTable[n++] = (EXPORTENTRY){"UnLoadGDSF", 3, (void *)unloadGDSF};
    if (!(config.faults & TESTDRV_NO_DLLNAME))
        exportTable[n++] = (EXPORTENTRY){"szDLLName", 4, szDLLName};
    library->nExports = (int16_t)n;
    library->pExports = exportTable;
}
#else
/* Built without fltLoadPointers: nothing reaches the entry points. */
void *testdrv_unreachable[] = {(void *)openCGI, (void *)getGDSFAddr, (void *)unloadGDSF};
#endif

/* ---------------------------------------------------------------- control */

void testdrv_configure(const TESTDRIVERCONFIG *wanted) {
    /* Copied whole, so the caller's structure need not outlive the call. */
    config = *wanted;
    logLength = 0;
    logText[0] = '\0';
    queued = 0;
    keptLibrary = NULL;
}

/* Returns the live buffer, not a snapshot: later driver calls extend the text and
   testdrv_configure empties it, so a test that needs an earlier state must copy it. */
const char *testdrv_log(void) {
    return logText;
}
/* Rises in openCGI and falls in closeInstance, so the static instance is counted as well. */
int32_t testdrv_open_instances(void) {
    return openInstances;
}
LIBRECORD *testdrv_kept_library(void) {
    return keptLibrary;
}
/* Nothing in the driver writes this buffer, so it reads as an empty string until whoever looked it
   up in the export table fills it. */
const char *testdrv_dll_name(void) {
    return szDLLName;
}
