/* Export and linkage macros shared by every public kuvet header. */
#ifndef KUVET_API_H
#define KUVET_API_H

#if defined(__GNUC__)
#define KUVET_API __attribute__((visibility("default")))
#else
#define KUVET_API
#endif

#ifdef __cplusplus
#define KUVET_BEGIN_DECLS extern "C" {
#define KUVET_END_DECLS }
#else
#define KUVET_BEGIN_DECLS
#define KUVET_END_DECLS
#endif

#endif
