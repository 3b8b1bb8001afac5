/* Control interface of the test-only output driver (test_driver.c).
 *
 * The driver speaks the real driver contract (fltLoadPointers, C_OpenCGI,
 * C_GetGDSFAddr, UnLoadGDSF, "szDLLName" and the slots of the driver table)
 * and records every call in a text log, one line per call.  A test loads it
 * for real, reaches these functions with dlsym on its own handle, and
 * chooses how the driver misbehaves before the filter loads it.  The state
 * is global to the loaded library: it lives as long as somebody holds it
 * loaded. */
#ifndef KUVET_TESTS_DEVICE_TEST_DRIVER_H
#define KUVET_TESTS_DEVICE_TEST_DRIVER_H

#include <kuvet/driver.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entry points and parts the driver can lack or break (TESTDRIVERCONFIG.faults). */
#define TESTDRV_NO_OPENCGI 0x01u      /* C_OpenCGI not exported */
#define TESTDRV_NO_GETGDSFADDR 0x02u  /* C_GetGDSFAddr not exported */
#define TESTDRV_NO_UNLOAD 0x04u       /* UnLoadGDSF not exported */
#define TESTDRV_NO_DLLNAME 0x08u      /* "szDLLName" not exported */
#define TESTDRV_NULL_INSTANCE 0x10u   /* C_OpenCGI returns null */
#define TESTDRV_NO_LIBRARY_CELL 0x20u /* the instance's first field is null */
#define TESTDRV_NULL_TABLE 0x40u      /* C_GetGDSFAddr returns null */
#define TESTDRV_SCRIBBLE_RECORD                                                                    \
    0x80u /* DrvInquireError fills the record even when                                            \
             nothing is pending (the flag stays 0) */

typedef struct tagTESTDRIVERCONFIG {
    uint32_t faults;             /* TESTDRV_* bits */
    int32_t missingSlot;         /* a slot left null in the table, or 0 */
    int16_t openStatus;          /* DrvOpenDevice's result */
    int16_t closeStatus;         /* DrvCloseDevice's result */
    int16_t closeInstanceResult; /* DrvCloseInstance's result */
    int16_t unloadAnswer;        /* UnLoadGDSF's answer */
    int32_t errorAfterSlot;      /* queue `error` after every call of this slot, 0: never */
    ERRREC error;
} TESTDRIVERCONFIG;

/* Sets the behaviour and clears the log, the error queue and the counters. */
typedef void (*PFN_testdrv_configure)(const TESTDRIVERCONFIG *config);
/* Every call so far, one line each (format in test_driver.c). */
typedef const char *(*PFN_testdrv_log)(void);
/* Instances opened and not yet closed. */
typedef int32_t (*PFN_testdrv_open_instances)(void);
/* The library record UnLoadGDSF was handed when it answered non-zero. */
typedef LIBRECORD *(*PFN_testdrv_kept_library)(void);
/* The driver's "szDLLName" buffer. */
typedef const char *(*PFN_testdrv_dll_name)(void);

#ifdef __cplusplus
}
#endif

#endif
