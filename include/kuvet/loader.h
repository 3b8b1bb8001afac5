/* Shared libraries of the suite: the search for a file along the library
 * path, loading a library and finding its entry points through the export
 * table its fltLoadPointers hands out. */
#ifndef KUVET_LOADER_H
#define KUVET_LOADER_H

#include <kuvet/api.h>
#include <kuvet/types.h>
#include <stdint.h>

KUVET_BEGIN_DECLS

/* Looks for the file named in `buffer` (a text buffer of `size` bytes):
 * first as given, then in each directory of TokenizePath's search path.
 * Returns 1 and leaves a path that opens in `buffer` ("./" is put before a
 * bare name found in the current directory), or 0 with `buffer` unchanged.
 * Only a readable regular file counts as found, and a directory whose path
 * would not fit in `buffer` is passed over. */
KUVET_API int32_t FindFilter(char *buffer, int16_t size);

/* "LD_LIBRARY_PATH:PATH:." in a new allocation ("/usr/lib" and "/bin" stand
 * for unset variables), or null; release it with FreePathMem. */
KUVET_API char *TokenizePath(void);

/* The address just after the terminator of `text`. */
KUVET_API char *NextPathToken(const char *text);

KUVET_API void FreePathMem(char *path);

/* Loads a library (lazy binding) and fills its export table through its
 * fltLoadPointers.  Returns a new library record, or null after writing the
 * loader's message to standard error. */
KUVET_API LIBRECORD *UnxLoadSharedLib(const char *path);

/* The address exported under exactly `name`, or null. */
KUVET_API void *UnxGetProcAddr(const LIBRECORD *library, const char *name);

/* Unloads the library and frees its record; null does nothing. */
KUVET_API void UnxFreeSharedLib(LIBRECORD *library);

KUVET_END_DECLS

#endif
