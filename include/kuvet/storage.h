/* Compound documents: storages and the streams inside them.  A storage and
 * a stream are stream handles (kuvet/stream.h). */
#ifndef KUVET_STORAGE_H
#define KUVET_STORAGE_H

#include <kuvet/api.h>
#include <stdint.h>

KUVET_BEGIN_DECLS

/* Reader and seeker of a handle inside a compound document; qelRead and
 * qelSeek hand redirected handles to them. */
KUVET_API int32_t docRead(uintptr_t handle, void *destination, uint32_t count);
KUVET_API int32_t docSeek(uintptr_t handle, int32_t offset, int32_t origin);
KUVET_API int32_t docClose(uintptr_t handle);

KUVET_END_DECLS

#endif
