/* Stream I/O: handles over stdio files, movable-memory blocks and caller
 * I/O procedures; buffered transfers and seeking; typed values in either
 * byte order; record descriptors; text lines.
 *
 * A stream handle is a memory handle (see kuvet/memory.h); 0 means none.
 * Positions, offsets and counts are signed 32-bit: streams of 2 GiB or more
 * are not provided for, and anything that would pass 2^31 - 1 is refused. */
#ifndef KUVET_STREAM_H
#define KUVET_STREAM_H

#include <kuvet/api.h>
#include <kuvet/types.h>
#include <stdint.h>
#include <stdio.h>

KUVET_BEGIN_DECLS

/* Open descriptor: filled by the caller (cleared to zeros first) and read by
 * qelOpen, which writes back `size` for a memory stream. */
typedef struct tagQELOPENSTRUCT {
    intptr_t source; /* memory: address of the variable holding the locked block;
                        I/O procedure: first argument of the open call */
    int32_t size;    /* memory: block size; replaced by the content length */
    int32_t growBy;  /* memory: bytes a grown block gets beyond the need */
    FILE *file;      /* mode QEL_MODE_AS_GIVEN: an open stdio stream */
    QELIOPROC ioProc;
    intptr_t cookie; /* mode QEL_MODE_AS_GIVEN with ioProc: the stream cookie */
} QELOPENSTRUCT;

/* Modes of qelOpen. */
#define QEL_MODE_READ 0x0000u         /* stdio "r" */
#define QEL_MODE_CREATE 0x0001u       /* "w+": create or truncate */
#define QEL_MODE_UPDATE 0x0002u       /* "r+": wins over QEL_MODE_CREATE */
#define QEL_MODE_TRUNCATE 0x1000u     /* "w+" always; a memory stream starts empty */
#define QEL_MODE_DELETE 0x0200u       /* exactly this value: delete the path */
#define QEL_MODE_EXISTS 0x4000u       /* exactly this value: does the path exist */
#define QEL_MODE_AS_GIVEN 0xFFFFFFFFu /* the descriptor's stdio stream or procedure */
#define QEL_OPEN_FAILED ((uintptr_t)-1)

/* The largest position, offset or count, 2^31 - 1: the most bytes a stream
 * (and so an input a host hands over) may hold. */
#define QEL_MAX_POSITION 0x7FFFFFFF

/* Operations of an I/O procedure: (first, op, a, b). */
#define QEL_IO_OPEN 1   /* (source, 1, path, mode) -> cookie, 0 = not opened */
#define QEL_IO_READ 2   /* (cookie, 2, destination, count) -> bytes */
#define QEL_IO_WRITE 3  /* (cookie, 3, source, count) -> bytes */
#define QEL_IO_SEEK 4   /* (cookie, 4, address of int32_t offset, origin) -> position */
#define QEL_IO_CLOSE 5  /* (cookie, 5, 0, 0) */
#define QEL_IO_EXISTS 6 /* (0, 6, path, 0) */
#define QEL_IO_DELETE 7 /* (0, 7, path, 0) */
/* An extension: (cookie, 8, address of a QELWRITEAT, 0) -> bytes written,
 * -1 on failure.  Writes at a 64-bit offset without moving the position the
 * other operations use.  The compound-document writer asks it only for
 * bytes past 2^31 - 1 (documents of 4096-byte sectors grow that far); a
 * procedure that does not know it answers -1, and such a document fails at
 * 2 GB as before. */
#define QEL_IO_WRITE_AT 8
typedef struct tagQELWRITEAT {
    int64_t offset;
    const void *data;
    int32_t count;
} QELWRITEAT;

/* Seek origins. */
#define QEL_SEEK_SET 0
#define QEL_SEEK_CUR 1
#define QEL_SEEK_END 2

/* Byte order and real format of typed values in a stream. */
#define QEL_LITTLE_ENDIAN 0
#define QEL_BIG_ENDIAN 1
#define QEL_REAL_IEEE 0
#define QEL_REAL_FIXED16 1 /* 4-byte reals as 16.16 fixed point */

/* Line endings written by qelWriteLine; qelGetLineFormat also answers
 * QEL_LINE_NONE. */
#define QEL_LINE_CRLF 0
#define QEL_LINE_CR 1
#define QEL_LINE_LF 2
#define QEL_LINE_NONE (-1)

/* Handles. */
KUVET_API uintptr_t qelOpen(const char *path, QELOPENSTRUCT *descriptor, uint32_t mode);
KUVET_API int32_t qelClose(uintptr_t handle);
KUVET_API int32_t qelCopy(const char *source, const char *destination);

/* Buffered transfers. */
KUVET_API int32_t qelRead(uintptr_t handle, void *destination, int32_t count);
KUVET_API int32_t qelWrite(uintptr_t handle, const void *source, int32_t count);
KUVET_API int32_t qelSeek(uintptr_t handle, int32_t offset, int32_t origin);
KUVET_API int32_t FillQelIOBuf(uintptr_t handle);
KUVET_API int32_t FlushQelIO(uintptr_t handle);
KUVET_API int32_t unxSeek(FILE *file, int32_t offset, int32_t origin);

/* Typed values; counts are numbers of values. */
KUVET_API int32_t qelSetDataFormat(uintptr_t handle, int16_t byteOrder, int16_t realFormat);
KUVET_API int32_t qelGetDataFormat(uintptr_t handle, int16_t *byteOrder, int16_t *realFormat);
KUVET_API int32_t qelReadChar(uintptr_t handle, void *destination, int32_t count);
KUVET_API int32_t qelReadShort(uintptr_t handle, void *destination, int32_t count);
KUVET_API int32_t qelReadLong(uintptr_t handle, void *destination, int32_t count);
KUVET_API int32_t qelReadFloat(uintptr_t handle, void *destination, int32_t count);
KUVET_API int32_t qelReadDouble(uintptr_t handle, void *destination, int32_t count);
KUVET_API int32_t qelWriteChar(uintptr_t handle, const void *source, int32_t count);
KUVET_API int32_t qelWriteShort(uintptr_t handle, const void *source, int32_t count);
KUVET_API int32_t qelWriteLong(uintptr_t handle, const void *source, int32_t count);
KUVET_API int32_t qelWriteFloat(uintptr_t handle, const void *source, int32_t count);
KUVET_API int32_t qelWriteDouble(uintptr_t handle, const void *source, int32_t count);
KUVET_API void qelNativeToLE(void *destination, uint32_t value, int32_t count);
KUVET_API void qelNativeToBE(void *destination, uint32_t value, int32_t count);

/* Record descriptors ("25l", "8c16c5s10c8l", ...). */
KUVET_API int32_t qelReadStruct(uintptr_t handle, const char *descriptor, void *destination,
                                uint32_t records);
KUVET_API int32_t qelWriteStruct(uintptr_t handle, const char *descriptor, const void *source,
                                 uint32_t records);
KUVET_API int32_t GetPadWidth(const char *text);
KUVET_API const char *GetUnionSize(const char *text, uint32_t *size);

/* Text lines. */
KUVET_API int32_t qelReadLine(uintptr_t handle, char *buffer, int32_t maximum);
KUVET_API int32_t qelWriteLine(uintptr_t handle, const char *text, int32_t length);
KUVET_API int32_t qelSetLineFormat(uintptr_t handle, int16_t format);
KUVET_API int32_t qelGetLineFormat(uintptr_t handle);

KUVET_END_DECLS

#endif
