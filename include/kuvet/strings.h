/* Case conversion and case-blind comparison in the C locale.
 * The comparisons return upper(b) - upper(a): positive when a sorts first. */
#ifndef KUVET_STRINGS_H
#define KUVET_STRINGS_H

#include <kuvet/api.h>
#include <stdint.h>

KUVET_BEGIN_DECLS

KUVET_API char *strupr(char *text);
KUVET_API char *strlower(char *text);
KUVET_API char *strlwr(char *text);
KUVET_API int stricmp(const char *a, const char *b);
KUVET_API int strnicmp(const char *a, const char *b, uint32_t count);
KUVET_API double dabs(double x);

KUVET_END_DECLS

#endif
