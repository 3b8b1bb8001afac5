/* The filter's entry points, its exported data and its option codes.
 *
 * A host loads libkuvet.so, optionally asks fltLoadPointers for the export
 * table (eight records, looked up by name), creates one setup block with
 * xCreateSetup, sets options with xEscapeSetup, describes files with
 * GetFileInfo, imports them with ImportFile and finally frees the block with
 * xDestroySetup. */
#ifndef KUVET_FILTER_H
#define KUVET_FILTER_H

#include <kuvet/api.h>
#include <kuvet/status.h>
#include <kuvet/types.h>
#include <stdint.h>

KUVET_BEGIN_DECLS

/* ------------------------------------------------------------ constants */

#define KUVET_FILTER_VERSION 0x07000007u /* xQELGetFilterVersion() */
#define KUVET_INTERFACE_LEVEL 0x0700u    /* upper half of the version */
#define KUVET_EXPORT_COUNT 8             /* records of the export table */
#define KUVET_STRING_COUNT 13            /* records of gStringTable */
#define KUVET_TITLE_STRING 5110          /* nTitle: "XWD Import" */
#define KUVET_FILE_STRING 9              /* "FILE", the settings source */
#define KUVET_OPTIONS_SIZE 24            /* GetOptionsSize() */

/* Ordinals of the export table, in table order. */
enum {
    KUVET_ORD_IMPORT_FILE = 1001,        /* "ImportFile" -> ImportFile */
    KUVET_ORD_CREATE_SETUP = 1002,       /* "CreateSetup" -> xCreateSetup */
    KUVET_ORD_DESTROY_SETUP = 1003,      /* "DestroySetup" -> xDestroySetup */
    KUVET_ORD_EDIT_SETUP = 1004,         /* "EditSetup" -> xEditSetup */
    KUVET_ORD_ESCAPE_SETUP = 1005,       /* "EscapeSetup" -> xEscapeSetup */
    KUVET_ORD_GET_FILTER_VERSION = 1006, /* "QELGetFilterVersion" */
    KUVET_ORD_GET_FILE_INFO = 1007,      /* "GetFileInfo" -> GetFileInfo */
    KUVET_ORD_DLL_NAME = 1008            /* "szDLLName" -> import_szDLLName */
};

/* Option codes of xEscapeSetup (length 4 each; another length does nothing).
 *  81  pfnHostIO = data itself: the host's I/O procedure (a QELIOPROC), through
 *      which every later import reads its input; 0 returns to paths and
 *      memory blocks.  The length stays 4 on 64-bit hosts: it names the
 *      option, not the width of the address.
 *  82  dwHostIOParam = the 32-bit value at data; stored, not used.
 *  83  dwExtendedFormats = the 32-bit value at data; non-zero makes later
 *      imports also accept GrayScale and DirectColor visuals and 16- and
 *      32-bit pixels, which the filter refuses by default.
 * Every other code goes unchanged to EscapeSetup (which returns 0).  Blocks
 * without the setup signature exchange their options with EscapeSetup
 * through codes 43 (fetch) and 42 (store). */
enum {
    KUVET_ESCAPE_STORE_OPTIONS = 42,
    KUVET_ESCAPE_FETCH_OPTIONS = 43,
    KUVET_OPTION_HOST_IO = 81,
    KUVET_OPTION_HOST_IO_PARAM = 82,
    KUVET_OPTION_EXTENDED_FORMATS = 83,
    KUVET_OPTION_LENGTH = 4
};

/* Status codes (KUVET_STATUS_*) and the reason extension GetLastReason
 * are in kuvet/status.h. */

/* One record of the string table. */
typedef struct tagSTRINGENTRY {
    int16_t id;
    const char *text;
} STRINGENTRY;

/* File information record, filled by GetFileInfo.  The host sets lSize to the
 * number of bytes it provides (1 to 64); an item is stored only where lSize
 * reaches past the item's first byte, and dwFlags (bit 1 << (item - 1)) only
 * when lSize is above 56. */
typedef struct tagFILEINFO {
    int32_t lSize;      /* 0: record size in bytes */
    uint32_t reserved1; /* 4 */
    double dItem1;      /* 8: item 1 (> 0.0) */
    int32_t nWidth;     /* 16: item 3, pixmap width */
    uint32_t reserved2; /* 20 */
    double dItem2;      /* 24: item 2 (> 0.0) */
    int32_t nHeight;    /* 32: item 4, pixmap height */
    int32_t nItem5;     /* 36 */
    int32_t nItem6;     /* 40 */
    int32_t nDepth;     /* 44: item 7, pixmap depth */
    int32_t nItem8;     /* 48: 0 or 1 */
    int32_t nItem9;     /* 52 */
    uint32_t dwFlags;   /* 56: one bit per item stored */
    uint32_t reserved3; /* 60 */
} FILEINFO;

/* ------------------------------------------------------------ exported data */

KUVET_API extern uintptr_t hInst; /* LoadString's instance; never set by the filter */
KUVET_API extern uintptr_t hAppAnchorBlock;
KUVET_API extern uintptr_t hDLLModule;
KUVET_API extern void *lpCommon;
KUVET_API extern char import_szDLLName[KUVET_PATH_BUFFER]; /* written by a loader */
KUVET_API extern const char *const szQE_Filter;            /* "kuvet" */
KUVET_API extern const int16_t QE_FilterVersion;           /* 1 */
KUVET_API extern const int32_t FileType;                   /* 1 */
KUVET_API extern const int32_t nTitle;                     /* 5110 */
KUVET_API extern const STRINGENTRY gStringTable[KUVET_STRING_COUNT];
KUVET_API extern const uint8_t SmpConstData; /* 0 */

/* ------------------------------------------------------------ entry points */

/* Library record: stores the export count (8) and the table's address. */
KUVET_API void fltLoadPointers(LIBRECORD *record);
KUVET_API uint32_t xQELGetFilterVersion(void);

/* Setup blocks. */
KUVET_API uintptr_t xCreateSetup(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
KUVET_API int32_t xEditSetup(intptr_t a, intptr_t b, intptr_t c);
KUVET_API int32_t xDestroySetup(uintptr_t setup);

/* Options (codes above). */
KUVET_API int32_t xEscapeSetup(uintptr_t setup, int32_t code, int32_t length, intptr_t data,
                               intptr_t a, intptr_t b);
KUVET_API int32_t EscapeSetup(uintptr_t setup, int32_t code, int32_t length, intptr_t data,
                              intptr_t a, intptr_t b);
KUVET_API int32_t xUseDefaultSettings(FILTERCONTEXT *context);
KUVET_API int32_t SetOptions(FILTERCONTEXT *context);
KUVET_API uint32_t GetOptionsSize(void);

/* Import: openArg2 is the driver's second open text (the output format),
 * openArg1 its first (the output), path the input ("" = the bytes of the host
 * status record's hFileData, or whatever the host I/O procedure opens). */
KUVET_API int32_t ImportFile(intptr_t host, const char *openArg2, const char *openArg1,
                             const char *path, INTERPRETSTRUCT *interpret);
KUVET_API void SetInterpretStructure(FILTERCONTEXT *context, INTERPRETSTRUCT *interpret);
/* The import driver that ImportFile runs.  Being a global function, its name
 * cannot also name a C++ namespace: internal code uses namespace kv. */
KUVET_API int32_t kuvet(FILTERCONTEXT *context);

/* Strings: copies at most size bytes (no terminator when cut); returns the
 * text's length, or 0 for an id not in the table ("Not Defined" copied). */
KUVET_API int16_t LoadString(uintptr_t instance, int32_t id, char *buffer, int32_t size);

/* File information.  The source: procedure set -> read through it with
 * data as the descriptor's source; else data set and path empty -> data is a
 * memory handle with the file's bytes; else the path. */
KUVET_API int32_t GetFileInfo(const char *path, FILEINFO *record, intptr_t data,
                              QELIOPROC procedure);
KUVET_API int32_t iGetFileInfo(uintptr_t stream, FILEINFO *record, intptr_t unused);
/* value: a double for items 1 and 2, an int32_t otherwise. */
KUVET_API int32_t InfoPut(FILEINFO *record, int32_t item, const void *value);

/* ------------------------------------------------------------ extension: header description */

/* What GetFileInfoEx tells about an XWD file.  The host sets lSize to
 * sizeof(XWDINFO) (at least KUVET_XWDINFO_SIZE; later versions of the record
 * only grow, and bytes past lSize are never written).  The numbers are the
 * header's own words as stored, whether or not the import accepts them. */
typedef struct tagXWDINFO {
    int32_t lSize;             /* in: bytes the host provides */
    int32_t nReason;           /* KUVET_REASON_* of a refused header, else 0 */
    uint32_t nWidth;           /* pixmap_width */
    uint32_t nHeight;          /* pixmap_height */
    uint32_t nDepth;           /* pixmap_depth */
    uint32_t nVisualClass;     /* visual_class: KUVET_VISUAL_* */
    uint32_t nPixmapFormat;    /* pixmap_format: KUVET_PIXMAP_* */
    uint32_t nBitsPerPixel;    /* bits_per_pixel */
    uint32_t nByteOrder;       /* byte_order: 0 LSBFirst, 1 MSBFirst */
    uint32_t nColormapEntries; /* colormap_entries */
    uint32_t nColors;          /* ncolors: colour entries stored after the window name */
    uint32_t nWindowWidth;     /* window_width */
    uint32_t nWindowHeight;    /* window_height */
    uint32_t reserved;
    char szReason[KUVET_REASON_TEXT]; /* why the import refuses the header, else "" */
} XWDINFO;

#define KUVET_XWDINFO_SIZE 568 /* sizeof(XWDINFO) of this version */

/* Flags of GetFileInfoEx. */
#define KUVET_INFO_EXTENDED_FORMATS 0x1u /* judge as with option 83 set */

/* X11's visual classes and pixmap formats as XWD files store them. */
enum {
    KUVET_VISUAL_STATIC_GRAY = 0,
    KUVET_VISUAL_GRAY_SCALE = 1,
    KUVET_VISUAL_STATIC_COLOR = 2,
    KUVET_VISUAL_PSEUDO_COLOR = 3,
    KUVET_VISUAL_TRUE_COLOR = 4,
    KUVET_VISUAL_DIRECT_COLOR = 5
};
enum { KUVET_PIXMAP_XY_BITMAP = 0, KUVET_PIXMAP_XY_PIXMAP = 1, KUVET_PIXMAP_Z_PIXMAP = 2 };

/* GetFileInfoEx: reads an XWD file's header, from the same three sources as
 * GetFileInfo (procedure, memory handle in data with an empty path, or the
 * path), fills *info, and judges the header exactly as ImportFile would
 * (with flags' KUVET_INFO_EXTENDED_FORMATS as option 83), without decoding
 * anything and without a setup block or a driver.  Results:
 *   0  the import would accept the header (info filled, szReason "");
 *  -24 KUVET_STATUS_HEADER_REFUSED: info filled, nReason and szReason say why;
 *  -23 KUVET_STATUS_HEADER_UNREADABLE: the file is shorter than the header;
 *   7  KUVET_STATUS_INPUT_NOT_OPENED: the input could not be opened;
 *  17923 KUVET_STATUS_INFO_SIZE: info null or lSize below KUVET_XWDINFO_SIZE.
 * Every failure also sets the thread's reason (GetLastReason). */
KUVET_API int32_t GetFileInfoEx(const char *path, XWDINFO *info, intptr_t data, QELIOPROC procedure,
                                uint32_t flags);

KUVET_END_DECLS

KUVET_STATIC_ASSERT(sizeof(FILEINFO) == 64, "FILEINFO layout");
KUVET_STATIC_ASSERT(offsetof(FILEINFO, nWidth) == 16, "FILEINFO layout");
KUVET_STATIC_ASSERT(offsetof(FILEINFO, dItem2) == 24, "FILEINFO layout");
KUVET_STATIC_ASSERT(offsetof(FILEINFO, nHeight) == 32, "FILEINFO layout");
KUVET_STATIC_ASSERT(offsetof(FILEINFO, nDepth) == 44, "FILEINFO layout");
KUVET_STATIC_ASSERT(offsetof(FILEINFO, dwFlags) == 56, "FILEINFO layout");
KUVET_STATIC_ASSERT(sizeof(STRINGENTRY) == 16, "STRINGENTRY layout");
KUVET_STATIC_ASSERT(sizeof(XWDINFO) == KUVET_XWDINFO_SIZE, "XWDINFO layout");

#endif
