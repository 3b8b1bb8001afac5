/* The output device layer: loading the output driver, opening its device,
 * the picture operations, and the status, error and stop protocol with the
 * host's status procedure.  Every operation but the loader pair takes the
 * filter context first and reaches the driver through its pDriver. */
#ifndef KUVET_DEVICE_H
#define KUVET_DEVICE_H

#include <kuvet/api.h>
#include <kuvet/driver.h>
#include <kuvet/types.h>
#include <stdint.h>

KUVET_BEGIN_DECLS

/* Driver record: what OpenGDSF makes and CloseGDSF frees. */
typedef struct tagDRIVERRECORD {
    LIBRECORD *pLibrary; /* the driver's library record, owned by the record */
    void *pInstance;     /* C_OpenCGI's result, first argument of every slot */
    void **pTable;       /* C_GetGDSFAddr's result, indexed by slot number */
} DRIVERRECORD;

/* Loads the output driver: with null, "vordel.flt" from this library's own
 * directory or an absolute directory of the search path; otherwise the
 * given library record, whose ownership passes to the driver record (it is
 * unloaded on failure).  Null when the driver cannot be found, loaded, or
 * lacks an entry point or a slot the filter calls. */
KUVET_API DRIVERRECORD *OpenGDSF(LIBRECORD *library);
/* Closes the instance, lets the driver keep or unload its library, frees the
 * record; returns DrvCloseInstance's result. */
KUVET_API int32_t CloseGDSF(DRIVERRECORD *driver);
KUVET_API int32_t OpenDevice(FILTERCONTEXT *ctx);
KUVET_API int32_t CloseDevice(FILTERCONTEXT *ctx);

/* Picture operations. */
KUVET_API int32_t BeginPic(FILTERCONTEXT *ctx, const char *name);
KUVET_API int32_t BeginPicBody(FILTERCONTEXT *ctx);
KUVET_API int32_t EndPic(FILTERCONTEXT *ctx);
KUVET_API int32_t SetBackgroundColor(FILTERCONTEXT *ctx, const uint8_t rgb[3]);
/* `rgb` holds `count` packed red, green, blue triples; only the low 16 bits
 * of `first` are sent. */
KUVET_API int32_t SetColorTable(FILTERCONTEXT *ctx, int32_t first, int32_t count,
                                const uint8_t *rgb);
/* form 0: the rectangle's cells are integers, otherwise doubles. */
KUVET_API void SetViewport(FILTERCONTEXT *ctx, int32_t form, const COORDCELL rect[4], int32_t mode);

/* Progress measured on the input stream (a stream handle). */
KUVET_API int32_t FileLengthQelio(uintptr_t stream);
KUVET_API void Get_File_Size_Qelio(uintptr_t stream, FILTERCONTEXT *ctx);
KUVET_API void Get_Percent_Qelio(uintptr_t stream, FILTERCONTEXT *ctx);

/* Status procedure kinds. */
#define KUVET_REPORT_PROGRESS 0
#define KUVET_REPORT_MESSAGE 1
#define KUVET_REPORT_QUESTION 2
#define KUVET_REPORT_ERROR 3

/* Up to this many further words travel with a message, question or error. */
#define KUVET_REPORT_WORDS 10

/* Calls the host's status procedure (0 when it is null).  A non-zero answer
 * to a progress poll (kind 0, code 0) is confirmed by asking again with
 * kind 2, code 61; the confirmation's answer is returned. */
KUVET_API intptr_t CallGetSet_Status(HOSTSTATUSPROC proc, intptr_t host, intptr_t kind,
                                     intptr_t code, intptr_t p1, intptr_t p2, intptr_t p3,
                                     intptr_t p4);
/* The driver's pending error mapped to a filter code, or 0.  `record`
 * receives the driver's error record; it may be null. */
KUVET_API int32_t cgierror(FILTERCONTEXT *ctx, ERRREC *record);
KUVET_API int32_t maperror(int32_t code, int32_t function);
/* 61 when the host asks to stop (and confirms), else 0. */
KUVET_API int32_t esc_chk(FILTERCONTEXT *ctx);
/* esc_chk, then the driver's pending error (the queue is cleared after). */
KUVET_API int32_t chk_esc(FILTERCONTEXT *ctx);
KUVET_API int32_t err_hand(FILTERCONTEXT *ctx, int32_t code, int32_t kind, const intptr_t *block);
/* The further words are `count` words at `words` (null when count is 0; a
 * count above 10 is taken as 10). */
KUVET_API void message(FILTERCONTEXT *ctx, int32_t code, int32_t count, const intptr_t *words);
KUVET_API int32_t ask_yesno(FILTERCONTEXT *ctx, int32_t code, int32_t count, const intptr_t *words);
KUVET_API int32_t qelgen_error(FILTERCONTEXT *ctx, int32_t code, int32_t count,
                               const intptr_t *words);
KUVET_API void set_err(FILTERCONTEXT *ctx, int32_t code);

KUVET_END_DECLS

KUVET_STATIC_ASSERT(sizeof(DRIVERRECORD) == 24, "DRIVERRECORD layout");

#endif
