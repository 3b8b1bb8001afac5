/* Records shared between the filter, its hosts and its drivers.
 *
 * Layouts follow the classic 32-bit records with every address, handle,
 * procedure or host word widened to pointer size; numbers keep their width
 * and fields keep their order with natural C alignment. */
#ifndef KUVET_TYPES_H
#define KUVET_TYPES_H

#include <kuvet/api.h>
#include <stddef.h>
#include <stdint.h>

KUVET_BEGIN_DECLS

#define KUVET_TEXT_FIELD 144  /* every text field of the filter context */
#define KUVET_PATH_BUFFER 260 /* szDLLName and the driver search buffer */
#define KUVET_SETUP_SIGNATURE 0xFFEEDDCCu

/* Host status procedure: (host value, kind, code, p1, p2, p3, p4). */
typedef intptr_t (*HOSTSTATUSPROC)(intptr_t host, intptr_t kind, intptr_t code, intptr_t p1,
                                   intptr_t p2, intptr_t p3, intptr_t p4);

/* Stream I/O procedure: (cookie or source, operation, a, b).  The result is
 * pointer-sized because the open operation returns a cookie. */
typedef intptr_t (*QELIOPROC)(intptr_t first, int32_t op, intptr_t a, intptr_t b);

/* Host status record, owned by the host. */
typedef struct tagHOSTSTATUS {
    intptr_t reserved0;
    intptr_t dwStatusParam; /* first argument of every pfnStatus call */
    HOSTSTATUSPROC pfnStatus;
    intptr_t reserved[3];
    uintptr_t hFileData; /* memory handle with the file's bytes, or 0 */
} HOSTSTATUS;

/* Interpret structure, the last argument of ImportFile. */
typedef struct tagINTERPRETSTRUCT {
    intptr_t reserved;
    uintptr_t hSetup;
    intptr_t dwDeviceParam;
    const char *lpszHostText1;
    const char *lpszHostText2;
    const char *lpszHostText3;
    HOSTSTATUS *lpHostStatus;
    intptr_t dwIOSource;
} INTERPRETSTRUCT;

/* One record of an export table. */
typedef struct tagEXPORTENTRY {
    const char *name;
    uint16_t ordinal;
    void *address;
} EXPORTENTRY;

/* Library record: filled by a library's fltLoadPointers. */
typedef struct tagLIBRECORD {
    void *hLib;
    int16_t nExports;
    const EXPORTENTRY *pExports;
} LIBRECORD;

struct tagDRIVERRECORD;

/* Filter context: the start of every setup block. */
typedef struct tagFILTERCONTEXT {
    uint32_t dwSignature;
    char szFileName[KUVET_TEXT_FIELD];
    char szSettingsName[20];
    uint32_t dwSettingsFlags;
    char szOpenArg1[KUVET_TEXT_FIELD];
    char szOpenArg2[KUVET_TEXT_FIELD];
    char szHostText1[KUVET_TEXT_FIELD];
    char szHostText2[KUVET_TEXT_FIELD];
    char szHostText3[KUVET_TEXT_FIELD];
    int32_t nError;
    int32_t nPercent;
    int32_t nFileSize;
    int32_t nProgressFrom;
    int32_t nProgressTo;
    struct tagDRIVERRECORD *pDriver;
    uint32_t dwImportFlags;
    char szSettingsText1[KUVET_TEXT_FIELD];
    char szSettingsText2[KUVET_TEXT_FIELD];
    char szSettingsSource[KUVET_TEXT_FIELD];
    HOSTSTATUS *pHostStatus;
    uint32_t dwInterpretFlags;
    intptr_t dwDeviceParam;
    INTERPRETSTRUCT *pInterpret;
} FILTERCONTEXT;

/* Options area: the 24 bytes that follow the filter context. */
typedef struct tagFILTEROPTIONS {
    QELIOPROC pfnHostIO;        /* option 81 */
    uint32_t dwHostIOParam;     /* option 82 */
    uint32_t dwExtendedFormats; /* option 83 */
    uint8_t unused[8];
} FILTEROPTIONS;

/* A whole setup block as xCreateSetup allocates it. */
typedef struct tagSETUPBLOCK {
    FILTERCONTEXT context;
    FILTEROPTIONS options;
} SETUPBLOCK;

KUVET_END_DECLS

#if defined(__cplusplus)
#define KUVET_STATIC_ASSERT static_assert
#else
#define KUVET_STATIC_ASSERT _Static_assert
#endif

KUVET_STATIC_ASSERT(sizeof(void *) == 8, "kuvet's records are laid out for LP64");
KUVET_STATIC_ASSERT(offsetof(HOSTSTATUS, pfnStatus) == 16, "HOSTSTATUS layout");
KUVET_STATIC_ASSERT(offsetof(HOSTSTATUS, hFileData) == 48, "HOSTSTATUS layout");
KUVET_STATIC_ASSERT(offsetof(INTERPRETSTRUCT, hSetup) == 8, "INTERPRETSTRUCT layout");
KUVET_STATIC_ASSERT(offsetof(INTERPRETSTRUCT, lpHostStatus) == 48, "INTERPRETSTRUCT layout");
KUVET_STATIC_ASSERT(offsetof(INTERPRETSTRUCT, dwIOSource) == 56, "INTERPRETSTRUCT layout");
KUVET_STATIC_ASSERT(sizeof(EXPORTENTRY) == 24, "EXPORTENTRY layout");
KUVET_STATIC_ASSERT(offsetof(LIBRECORD, nExports) == 8, "LIBRECORD layout");
KUVET_STATIC_ASSERT(offsetof(LIBRECORD, pExports) == 16, "LIBRECORD layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, szFileName) == 4, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, szSettingsName) == 148, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, szOpenArg1) == 172, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, szOpenArg2) == 316, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, szHostText1) == 460, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, nError) == 892, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, nProgressTo) == 908, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, pDriver) == 912, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, dwImportFlags) == 920, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, szSettingsSource) == 1212, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, pHostStatus) == 1360, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, dwDeviceParam) == 1376, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(offsetof(FILTERCONTEXT, pInterpret) == 1384, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(sizeof(FILTERCONTEXT) == 1392, "FILTERCONTEXT layout");
KUVET_STATIC_ASSERT(sizeof(FILTEROPTIONS) == 24, "the options area is 24 bytes");
KUVET_STATIC_ASSERT(offsetof(FILTEROPTIONS, dwHostIOParam) == 8, "FILTEROPTIONS layout");
KUVET_STATIC_ASSERT(offsetof(FILTEROPTIONS, dwExtendedFormats) == 12, "FILTEROPTIONS layout");
KUVET_STATIC_ASSERT(offsetof(SETUPBLOCK, options) == sizeof(FILTERCONTEXT), "options follow");

#endif
