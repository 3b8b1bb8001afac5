/* Compound documents (the Compound File Binary format of .doc, .xls, .msi,
 * Thumbs.db ...): a file system of storages and streams inside one file.
 *
 * Every handle here is a stream handle (kuvet/stream.h):
 *   - the container: a stream handle opened on the document's bytes (a file,
 *     a memory block or an I/O procedure), little-endian as opened;
 *   - a storage: qelOpenStorage(container, name) opens the root storage
 *     (the name is not used), qelOpenStorage(storage, name) a storage
 *     directly inside it; close each with qelCloseStorage;
 *   - a stream: qelOpenStream(storage, name) returns an ordinary stream
 *     handle for qelRead, qelSeek and the typed, record and line calls;
 *     close it with qelCloseStream.
 * Names are 8-bit (each UTF-16 unit narrowed to its low byte) and looked up
 * case-blind among the entries directly inside the storage.  Close streams
 * and sub-storages before their root storage, and the root storage before
 * the container (qelClose).
 *
 * Opening never trusts the file: chains that loop or leave their table end
 * there, so a damaged stream reads short; a file that is not a compound
 * document with 512-byte sectors, or whose tables cannot be had, gives 0. */
#ifndef KUVET_STORAGE_H
#define KUVET_STORAGE_H

#include <kuvet/api.h>
#include <stdint.h>

KUVET_BEGIN_DECLS

/* The header's signature, and the class ids of the root and of a storage. */
KUVET_API extern const uint8_t SIGNATURE[8];
KUVET_API extern const uint8_t ROOT_CLASSID[16];
KUVET_API extern const uint8_t STORAGE_CLASSID[16];

/* Object types of directory entries. */
#define QEL_STGTY_STORAGE 1
#define QEL_STGTY_STREAM 2
#define QEL_STGTY_ROOT 5

/* Special sector numbers. */
#define QEL_FREESECT 0xFFFFFFFFu
#define QEL_ENDOFCHAIN 0xFFFFFFFEu
#define QEL_FATSECT 0xFFFFFFFDu
#define QEL_DIFSECT 0xFFFFFFFCu

/* Storages.  qelCloseStorage returns 0, or -1 for a handle that is not a
 * storage (which it leaves alone). */
KUVET_API uintptr_t qelOpenStorage(uintptr_t parent, const char *name);
KUVET_API int32_t qelCloseStorage(uintptr_t storage);

/* Streams.  qelCloseStream ignores a handle that is not a document's stream. */
KUVET_API uintptr_t qelOpenStream(uintptr_t storage, const char *name);
KUVET_API void qelCloseStream(uintptr_t stream);

/* Listing (an extension): calls visit once for each entry directly inside
 * the storage, with its directory entry number, 8-bit name, object type and
 * size, in the directory's order; stops early when visit returns non-zero.
 * Returns the number of entries visited, or -1 for a handle that is not a
 * storage.  Each entry is visited at most once, however its links run.  A
 * storage being created (qelCreateStorage, the root or one inside it) lists
 * its entries in the order they were created, each stream with the bytes
 * written to it so far, those not yet in the container included; its
 * visitor may create entries in the same document (they are not part of
 * the listing under way), and the name it is given is a copy, valid for
 * the call. */
typedef int32_t (*QELENUMPROC)(void *context, uint32_t entry, const char *name, int32_t type,
                               uint32_t size);
KUVET_API int32_t qelEnumStorage(uintptr_t storage, QELENUMPROC visit, void *context);

/* Listing by raw names (an extension).  qelEnumStorageEntries calls visit
 * once for each entry of the storage's sibling tree, in the directory's
 * order, with the entry's number and its name as the bytes it holds
 * (nameLength of them, a NUL among them kept; a NUL follows them).  Unlike
 * the name search it goes on through a damaged entry (a name length above
 * 64, odd, or 0 for a used entry; an object type outside 0-5): that entry
 * is visited with damaged set and an empty name, and its sibling links are
 * followed.  Stops early when visit returns non-zero.  Returns the number
 * of entries visited, or -1 for a handle that is not a storage or when
 * memory ran out.  Each entry is visited at most once. */
typedef struct tagQELENTRYINFO {
    uint32_t entry;   /* directory entry number, for qelOpenEntry */
    const char *name; /* nameLength 8-bit bytes */
    uint32_t nameLength;
    int32_t type;    /* object type as stored */
    uint32_t size;   /* stream size (low 32 bits) */
    int32_t damaged; /* non-zero: the entry cannot be right (see above) */
} QELENTRYINFO;
typedef int32_t (*QELENUMENTRYPROC)(void *context, const QELENTRYINFO *info);
KUVET_API int32_t qelEnumStorageEntries(uintptr_t storage, QELENUMENTRYPROC visit, void *context);

/* Opening by entry number (an extension): the storage (type
 * QEL_STGTY_STORAGE) or stream (QEL_STGTY_STREAM) that entry is, inside
 * storage, as the handle qelOpenStorage or qelOpenStream returns for it,
 * closed the same way.  The entry is not looked up again by name, so
 * entries whose names are equal case-blind, or equal up to a NUL, each
 * open as themselves, and a damaged name does not matter.  Gives 0 for an
 * entry that is not in the storage's sibling tree, the root, an unused
 * entry, an entry of another type than asked, a storage of a document
 * being created, or when memory runs out. */
KUVET_API uintptr_t qelOpenEntry(uintptr_t storage, uint32_t entry, int32_t type);

/* Version-4 documents (an extension): opens a storage as qelOpenStorage
 * does, but a container may also hold a document of 4096-byte sectors
 * (sector shift 12, accepted only with major version 4; mini sectors of 64
 * bytes and a mini stream cutoff of 4096 as always), which qelOpenStorage
 * refuses.  In such a document an entry whose size has a non-zero high half
 * is damaged, as one with a name length above 64 is (sizes stay 32-bit):
 * the name search and qelEnumStorage do not reach it, qelEnumStorageEntries
 * visits it with damaged set.  Given an opened storage it opens a storage
 * inside it, as qelOpenStorage does.  Storages and streams opened from its
 * result are used and closed as usual. */
KUVET_API uintptr_t qelOpenStorageV4(uintptr_t parent, const char *name);

/* Chains: the sector (or mini sector, unit 64) holding byte offset of the
 * chain from start, and the chain's last sector, in a document's FAT or
 * MiniFAT; QEL_ENDOFCHAIN when the chain ends, leaves the table or loops
 * first. */
KUVET_API uint32_t qelGetSect(uint32_t start, uint32_t offset, uint32_t unit,
                              const uint32_t *table);
KUVET_API uint32_t qelGetEndSect(uint32_t start, const uint32_t *table);

/* The reader, seeker and closer behind a stream's handle, called with the
 * stream's inner handle (qelRead and qelSeek reach them).  docRead returns
 * the bytes delivered; docSeek the new position (origin 2 counts a positive
 * offset back from the end; results are clamped to the stream), -1 for an
 * unknown origin; docClose 1.  Given any other handle (a stream's own
 * handle, a storage, a container) all three return -1 and free nothing. */
KUVET_API int32_t docRead(uintptr_t handle, void *destination, uint32_t count);
KUVET_API int32_t docSeek(uintptr_t handle, int32_t offset, int32_t origin);
KUVET_API int32_t docClose(uintptr_t handle);

/* Creating a document.  The container must be an empty stream handle opened
 * for writing (a new file with mode QEL_MODE_CREATE | QEL_MODE_TRUNCATE, a
 * memory block, an I/O procedure); the document owns it until the root
 * storage is closed.
 *   - qelCreateStorage(container, 0, "Root Entry") makes the root storage
 *     (no other name is taken); qelCreateStorage(container, storage, name) a
 *     storage inside a created storage;
 *   - qelCreateStream(storage, name) returns a stream handle for qelWrite
 *     and the typed, record and line calls, and for qelSeek within what was
 *     written (reading it back is refused); close it with qelCloseStream,
 *     which places its data;
 *   - qelCloseStorage on the root storage, after every stream is closed,
 *     writes the directory, the tables and the header: 0, or -1 when any
 *     write of the document failed or a stream was still open.
 * Names hold at most 31 8-bit characters and must differ, byte for byte,
 * from the other names in the storage; otherwise the result is 0.  Nothing
 * can be created in a document opened with qelOpenStorage. */
KUVET_API uintptr_t qelCreateStorage(uintptr_t container, uintptr_t parent, const char *name);
KUVET_API uintptr_t qelCreateStream(uintptr_t storage, const char *name);

/* The writers behind a created stream's handle, called with its inner
 * handle: docWrite returns the bytes taken (0 when a full pending buffer did
 * not reach the container); qelDocWriteToFAT and qelDocWriteToMiniFAT place
 * the pending bytes in sectors or mini sectors and return the bytes written.
 * Given any other handle all three return -1. */
KUVET_API int32_t docWrite(uintptr_t handle, const void *source, uint32_t count);
KUVET_API int32_t qelDocWriteToFAT(uintptr_t handle);
KUVET_API int32_t qelDocWriteToMiniFAT(uintptr_t handle);

KUVET_END_DECLS

#endif
