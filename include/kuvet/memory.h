/* Movable-memory handles on a plain heap, and two small heap helpers.
 *
 * A handle is the address of a block that starts with a MEMBLOCKHEADER;
 * GlobalLock gives the data address, which never moves while the handle
 * lives.  Hosts exchange handles with the filter (setup blocks, file bytes),
 * so the block layout below is part of the ABI. */
#ifndef KUVET_MEMORY_H
#define KUVET_MEMORY_H

#include <kuvet/api.h>
#include <stdint.h>

KUVET_BEGIN_DECLS

/* Header at the start of every block.  The data follows at the first
 * 8-byte boundary at or after block + KUVET_MEMBLOCK_HEADER_SIZE, and the
 * byte just before the data holds its distance from the block start. */
typedef struct tagMEMBLOCKHEADER {
    uint32_t dwSize;      /* size the caller asked for */
    uint32_t dwFlags;     /* flags as given, never interpreted */
    uint32_t dwLockCount; /* always 0 */
    void *lpData;         /* first data byte */
    uint8_t bOffset;      /* lpData - block */
    uint8_t unused[3];
} MEMBLOCKHEADER;

#define KUVET_MEMBLOCK_HEADER_SIZE 28 /* the header without its tail padding */

/* Flag values callers pass; none changes behaviour. */
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT) /* 66 */

KUVET_API uintptr_t GlobalAlloc(uint32_t flags, uint32_t size);
KUVET_API void *GlobalLock(uintptr_t handle);
KUVET_API int32_t GlobalUnlock(uintptr_t handle);
KUVET_API uintptr_t GlobalReAlloc(uintptr_t handle, uint32_t size, uint32_t flags);
KUVET_API uintptr_t GlobalFree(uintptr_t handle);
KUVET_API uintptr_t GlobalHandle(const void *data);
KUVET_API uint32_t GlobalSize(uintptr_t handle);
KUVET_API uint32_t GlobalCompact(uint32_t size);
KUVET_API uintptr_t GlobalPointerToHandle(void *data, uint32_t size);

KUVET_API void *qelPtrGlobalAlloc(uint32_t size);
KUVET_API int32_t qelPtrGlobalFree(void *data);
KUVET_API void *qelPtrGlobalReAlloc(void *data, uint32_t size, uint32_t flags);
KUVET_API uintptr_t qelPtrGlobalHandle(const void *data);

/* Zero-filled block of the ordinary heap (not a handle); size 0 counts as 1. */
KUVET_API void *memalloc(uint32_t size);
/* Frees *pointer when it is not null and sets it to null; returns 0. */
KUVET_API int32_t if_free(void **pointer);

KUVET_END_DECLS

#endif
