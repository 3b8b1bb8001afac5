/* Export and linkage macros shared by every public kuvet header. */
#ifndef KUVET_API_H
#define KUVET_API_H

#if defined(__GNUC__)
#define KUVET_API __attribute__((visibility("default")))
#else
#define KUVET_API
#endif

/* Header-only helpers of the public headers: nothing is exported for them,
 * so a host that loads the library at run time uses them without it. */
#ifdef __cplusplus
#define KUVET_INLINE constexpr inline
#else
#define KUVET_INLINE static inline
#endif

#ifdef __cplusplus
#define KUVET_BEGIN_DECLS extern "C" {
#define KUVET_END_DECLS }
#else
#define KUVET_BEGIN_DECLS
#define KUVET_END_DECLS
#endif

#endif
