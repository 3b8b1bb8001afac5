/* Every status code the library returns or reports to a host's status
 * procedure, and the reason extension that says, in the library's own words,
 * why the last call of a thread failed.
 *
 * Status codes are what the classic interface carries (results of the entry
 * points, the code of every qelgen_error call).  Some of them are shared by
 * several faults (27 is both "out of memory" and "no output driver could be
 * loaded"); the reason's code tells those apart and its sentence gives the
 * values ("width 40000 is above 32767"). */
#ifndef KUVET_STATUS_H
#define KUVET_STATUS_H

#include <kuvet/api.h>
#include <stdint.h>

KUVET_BEGIN_DECLS

/* ------------------------------------------------------------ status codes */

/* Results of ImportFile, kuvet, GetFileInfo, GetFileInfoEx, xDestroySetup,
 * and the codes reported through the host status procedure (0 = success).
 * The device layer's codes come from the output driver's error records
 * through maperror (driver code in brackets). */
enum {
    KUVET_STATUS_OK = 0,
    KUVET_STATUS_FAILED = -1,             /* generic failure: the file ends inside its colour map or
                                             raster, a decoder's buffer could not be had, an unknown
                                             visual class; also the status of reasons set by calls
                                             that return a handle or a count (storage, streams) */
    KUVET_STATUS_BAD_SETUP = -7,          /* setup handle unusable or not a setup block */
    KUVET_STATUS_HEADER_UNREADABLE = -23, /* the 100-byte XWD header could not be read */
    KUVET_STATUS_HEADER_REFUSED = -24,    /* the XWD header check refused the header */
    KUVET_STATUS_INPUT_NOT_OPENED = 7,    /* also: a path too long for its field */
    KUVET_STATUS_DEVICE_DENIED = 9,       /* [302 raised by driver function 269] */
    KUVET_STATUS_DRIVER_CALL_REFUSED = 12,    /* [21 to 26] */
    KUVET_STATUS_DRIVER_SETTING_REFUSED = 13, /* [161 to 166] */
    KUVET_STATUS_DEVICE_NOT_OPENED = 14,      /* [302] the output cannot be created; also: an open
                                                 text too long for its field */
    KUVET_STATUS_UNKNOWN_FORMAT = 15,         /* [303] unknown output format or option */
    KUVET_STATUS_BAD_GEOMETRY = 19,           /* [304, 305] raster geometry refused */
    KUVET_STATUS_WRITE_FAILED = 23,           /* [301] a write to the output failed */
    KUVET_STATUS_DRIVER_NO_ROOM = 25,         /* [168] */
    KUVET_STATUS_DRIVER_FAILED = 26,          /* [any other driver code] */
    KUVET_STATUS_NO_DRIVER = 27,              /* no output driver could be loaded ... */
    KUVET_STATUS_NO_MEMORY = 27,              /* ... and [300] exhausted memory: see the reason */
    KUVET_STATUS_CANCELLED = 61,              /* the host stopped the import [901] */
    KUVET_STATUS_DRIVER_NOT_READY = 65,       /* [20] */
    KUVET_STATUS_INFO_ITEM = 17921,           /* item outside 1..9 or record too small */
    KUVET_STATUS_INFO_VALUE = 17922,          /* value not valid for its item */
    KUVET_STATUS_INFO_SIZE = 17923            /* record size outside 1..64 */
};

/* ------------------------------------------------------------ reasons */

/* Reason codes: which fault a failure was, finer than its status. */
enum {
    KUVET_REASON_NONE = 0,                  /* the last call did not fail (or set no reason) */
    KUVET_REASON_NO_MEMORY = 1,             /* an allocation failed */
    KUVET_REASON_NO_DRIVER = 2,             /* vordel.flt not found, not loadable, or no driver */
    KUVET_REASON_INPUT_NOT_OPENED = 3,      /* the input could not be opened (nErrno) */
    KUVET_REASON_TEXT_TOO_LONG = 4,         /* a path or open text longer than its field */
    KUVET_REASON_BAD_ARGUMENT = 5,          /* a setup block, record or handle that is not one */
    KUVET_REASON_HEADER_SHORT = 10,         /* the file ends before its 100-byte XWD header */
    KUVET_REASON_HEADER_EXTENDED = 11,      /* the header needs the extended formats option (83) */
    KUVET_REASON_HEADER_REFUSED = 12,       /* the header cannot describe a picture kuvet reads */
    KUVET_REASON_DATA_SHORT = 13,           /* the file ends inside its colour map or raster */
    KUVET_REASON_INFO_VALUE = 14,           /* GetFileInfo: a value its record cannot take */
    KUVET_REASON_STORAGE_NOT_DOCUMENT = 20, /* no compound-document signature */
    KUVET_REASON_STORAGE_UNSUPPORTED = 21,  /* a document layout the reader does not take */
    KUVET_REASON_STORAGE_DAMAGED = 22,      /* tables or chains that cannot be followed */
    KUVET_REASON_STORAGE_NOT_FOUND = 23,    /* no entry of that name */
    KUVET_REASON_OUTPUT_NOT_CREATED = 30,   /* the driver could not create the output */
    KUVET_REASON_WRITE_FAILED = 31,         /* the driver could not write the output */
    KUVET_REASON_UNKNOWN_FORMAT = 32,       /* the driver does not know the output format */
    KUVET_REASON_DRIVER_FAILED = 33,        /* any other error of the output driver */
    KUVET_REASON_OUTPUT_LIMIT = 34,         /* the output format cannot hold the picture */
    KUVET_REASON_CANCELLED = 40             /* the host asked to stop */
};

#define KUVET_REASON_TEXT 512 /* bytes of szText, terminator included */

/* The reason for the last refusal or failure of the calling thread. */
typedef struct tagKUVETREASON {
    int32_t nReason; /* KUVET_REASON_*; KUVET_REASON_NONE when there is none */
    int32_t nStatus; /* the status code the failure returned or reported (KUVET_STATUS_*) */
    int32_t nErrno;  /* errno of the system call that failed (opening the input, creating or
                        writing the output), or 0 */
    int32_t reserved;
    char szText[KUVET_REASON_TEXT]; /* the library's sentence, without a file name of the
                                       host's and without a final full stop; "" when none */
} KUVETREASON;

/* GetLastReason: copies the calling thread's last reason into *reason (when
 * not null) and returns its code.
 *
 * - Every entry point that can fail with a reason (ImportFile, kuvet,
 *   GetFileInfo, iGetFileInfo, GetFileInfoEx, qelOpenStorage, qelOpenStream,
 *   reads of a document's stream, the allocation functions, ...) clears it
 *   on entry, so a call that succeeds never leaves an older sentence behind.
 *   Calls the library makes to itself, and calls a host makes from inside
 *   its status or I/O procedure, do not clear it.
 * - Within one call the first failure's reason stays: it is the failure
 *   whose status the call returns.
 * - The reason is set before the status procedure is called with the code,
 *   so a host may ask for it there; the status procedure's calls are exactly
 *   those of the classic interface, with codes only.
 * - It is kept per thread: concurrent imports in other threads never see it.
 * GetLastReason itself changes nothing. */
KUVET_API int32_t GetLastReason(KUVETREASON *reason);

KUVET_END_DECLS

#endif
