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
 * Names are 8-bit here (each UTF-16 unit narrowed to its low byte) and looked
 * up case-blind among the entries directly inside the storage; the
 * extensions at the end of this header take and hand the UTF-16 names.  Close streams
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
 * followed.  A link (the storage's child link included) to a number the
 * directory does not hold, or whose entry lies past the end of the file, is
 * visited too, as a damaged entry of that number with outsideDirectory set.
 * Stops early when visit returns non-zero.  Returns the number of entries
 * visited, or -1 for a handle that is not a storage or when memory ran out.
 * Each entry is visited at most once. */
typedef struct tagQELENTRYINFO {
    uint32_t entry;   /* directory entry number, for qelOpenEntry */
    const char *name; /* nameLength 8-bit bytes */
    uint32_t nameLength;
    int32_t type;             /* object type as stored */
    uint32_t size;            /* stream size (low 32 bits) */
    int32_t damaged;          /* non-zero: the entry cannot be right (see above) */
    uint32_t sizeHigh;        /* version 4: the size's high 32 bits (0 in version 3,
                                 whose files often hold garbage there) */
    int32_t outsideDirectory; /* non-zero: a link gives this number, but the
                                 directory holds no such entry (damaged is set,
                                 the type 0 and the name empty) */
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

/* Large streams (an extension).  The calls of the interface position a
 * stream with signed 32-bit values, so a stream opened by qelOpenStream,
 * qelOpenEntry and the like reads at most its first 2^31 - 1 bytes (the
 * reason then says so).  qelOpenEntry64 opens an entry as qelOpenEntry
 * does, but its stream reads whole through qelRead, past 2 GiB and, in a
 * version-4 document whose entry has a size above 4 GiB (the high half of
 * the size field), past 4 GiB.  qelSeekStream64 positions such a stream
 * (origins as qelSeek's; a positive offset from the end counts back) and
 * returns the new position; qelStreamSize64 gives its size.  Both take the
 * handle a stream was opened as, and give -1 for any other.  They also take
 * a stream being created (qelCreateStream and the like) until its document
 * is committed: its size is what was written so far, and a seek anywhere in
 * it, past 2 GiB included, is where the next qelWrite goes (qelSeek reaches
 * its first 2^31 - 1 bytes). */
KUVET_API uintptr_t qelOpenEntry64(uintptr_t storage, uint32_t entry, int32_t type);
KUVET_API int64_t qelSeekStream64(uintptr_t stream, int64_t offset, int32_t origin);
KUVET_API int64_t qelStreamSize64(uintptr_t stream);

/* Version-4 documents (an extension): opens a storage as qelOpenStorage
 * does, but a container may also hold a document of 4096-byte sectors
 * (sector shift 12, accepted only with major version 4; mini sectors of 64
 * bytes and a mini stream cutoff of 4096 as always), which qelOpenStorage
 * refuses.  In such a document the high half of an entry's size is part
 * of the size (qelOpenEntry64 reads such a stream whole; the calls of the
 * interface read its first 2^31 - 1 bytes).  Given an opened storage it opens a storage
 * inside it, as qelOpenStorage does.  Storages and streams opened from its
 * result are used and closed as usual. */
KUVET_API uintptr_t qelOpenStorageV4(uintptr_t parent, const char *name);

/* Writing with 4096-byte sectors (an extension): starts a document on an
 * empty writable container as qelCreateStorage(container, 0, name) does,
 * but of major version 4 with sectors of 4096 bytes (mini sectors of 64
 * bytes and a mini stream cutoff of 4096 as always).  Storages and streams
 * are created in it, written and closed with the usual calls; only
 * qelOpenStorageV4 (not qelOpenStorage) reads the result. */
KUVET_API uintptr_t qelCreateStorageV4(uintptr_t container, const char *name);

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

/* ---- UTF-16 names, class ids, state bits and times (extensions) ----
 *
 * Entry names are up to 31 UTF-16 code units.  The 8-bit calls above see
 * each unit narrowed to its low byte; the calls below hand and take the
 * units themselves.  Two names are the same name when they have the same
 * length and, unit by unit, the same simple uppercase (Unicode's simple
 * case mapping, each unit mapped alone, surrogates as they are): the order
 * that qelCompareNamesW gives, which is the order of every sibling tree
 * this library writes. */

/* What an entry records besides its name and data.  Times are FILETIMEs:
 * 100-nanosecond intervals since 1601-01-01 UTC, 0 for none. */
typedef struct tagQELENTRYMETA {
    uint8_t classId[16]; /* as stored (a CLSID's little-endian layout) */
    uint32_t stateBits;
    uint64_t creationTime;
    uint64_t modifiedTime;
} QELENTRYMETA;

#define QEL_MAX_NAME_UNITS 31

/* One directory entry as stored.  A damaged entry (see qelEnumStorageEntries)
 * has an empty name; its other fields are as stored. */
typedef struct tagQELENTRYINFOW {
    uint32_t entry;                        /* directory entry number */
    uint32_t nameLength;                   /* units before the terminating one */
    uint16_t name[QEL_MAX_NAME_UNITS + 1]; /* nameLength units (a 0 among them kept), then 0 */
    int32_t type;                          /* object type as stored */
    uint32_t size;                         /* stream size, low 32 bits */
    uint32_t sizeHigh;                     /* high 32 bits in version-4 documents; 0 in
                                              version 3, whose files often hold garbage there */
    int32_t damaged;
    QELENTRYMETA meta;
    int32_t outsideDirectory; /* as in QELENTRYINFO: a link to no entry the
                                 directory holds (the other fields are 0) */
} QELENTRYINFOW;

/* qelEnumStorageEntriesW walks a storage of an opened document as
 * qelEnumStorageEntries does (same order, same damaged entries, same
 * result), handing each entry's UTF-16 name and record.  */
typedef int32_t (*QELENUMENTRYPROCW)(void *context, const QELENTRYINFOW *info);
KUVET_API int32_t qelEnumStorageEntriesW(uintptr_t storage, QELENUMENTRYPROCW visit, void *context);

/* The record of entry number `entry` of the document that storage (any
 * storage handle of an opened document) belongs to; entry 0 is the root.
 * 0, or -1 for a handle that is not such a storage or an entry outside the
 * directory. */
KUVET_API int32_t qelGetEntryInfoW(uintptr_t storage, uint32_t entry, QELENTRYINFOW *info);

/* The order of names: negative when a sorts before b, 0 when they are the
 * same name, positive after.  Shorter names sort first; names of one
 * length compare unit by unit by their simple uppercase. */
KUVET_API int32_t qelCompareNamesW(const uint16_t *a, uint32_t aLength, const uint16_t *b,
                                   uint32_t bLength);

/* Opening by UTF-16 name: the storage or stream directly inside storage
 * whose name is the same name as `name` (length units) by qelCompareNamesW,
 * an entry holding exactly those units first; an entry of the other type
 * does not match.  The handles are those of qelOpenEntry.  0 when there is
 * none (reason KUVET_REASON_STORAGE_NOT_FOUND). */
KUVET_API uintptr_t qelOpenStorageW(uintptr_t storage, const uint16_t *name, uint32_t length);
KUVET_API uintptr_t qelOpenStreamW(uintptr_t storage, const uint16_t *name, uint32_t length);

/* Creating by UTF-16 name (length units, 1 to 31, any unit but 0) or by
 * UTF-8 name (converted; malformed UTF-8 is refused): as qelCreateStorage
 * (with a parent: the root storage is made by qelCreateStorage) and
 * qelCreateStream.  A name is refused when the storage holds one with
 * exactly the same units.  Names that differ only by case are accepted, as
 * the 8-bit calls accept them. */
KUVET_API uintptr_t qelCreateStorageW(uintptr_t storage, const uint16_t *name, uint32_t length);
KUVET_API uintptr_t qelCreateStreamW(uintptr_t storage, const uint16_t *name, uint32_t length);
KUVET_API uintptr_t qelCreateStorageUtf8(uintptr_t storage, const char *name);
KUVET_API uintptr_t qelCreateStreamUtf8(uintptr_t storage, const char *name);

/* Sets what an entry of a document being created records, before its root
 * storage is committed: handle is a created storage (the root included) or
 * the handle qelCreateStream returned (open or not yet closed).  fields
 * says which members of meta count (QEL_META_*); the others keep their
 * values (new entries: the class ids of qelCreateStorage, state bits 0,
 * times 0).  0, or -1 for another handle or after the commit. */
#define QEL_META_CLASSID 0x1u
#define QEL_META_STATEBITS 0x2u
#define QEL_META_CREATIONTIME 0x4u
#define QEL_META_MODIFIEDTIME 0x8u
#define QEL_META_ALL 0xFu
KUVET_API int32_t qelSetEntryMeta(uintptr_t handle, const QELENTRYMETA *meta, uint32_t fields);

/* ---- Property sets (an extension) ----
 *
 * The property-set streams of documents ("\005SummaryInformation",
 * "\005DocumentSummaryInformation", and any other stream in that format):
 * a header, then one or two sections, each a format id and a list of
 * properties (identifier, type, value).  qelDecodePropertySet decodes the
 * bytes of such a stream and calls visit once for each value: once for a
 * scalar, once per element for a vector (index, count), once per name of a
 * section's dictionary (property 0, kind QEL_PROP_NAME).  Values come
 * section by section in the order the section lists them.  Strings come as
 * UTF-8, converted from UTF-16 or from the section's code page (property 1:
 * 1252, 932, 28591, 20127, 10000, 65001 and 1200 are known); a string in another
 * code page that holds bytes from 0x80 up comes as QEL_PROP_BYTES, as do
 * blobs, clipboard data and types the format defines that are not decoded
 * here (arrays, decimals), and types it does not define.  visit returning
 * non-zero stops the walk.
 *
 * Returns the number of values visited; -1 when the set is damaged (an
 * offset or size outside the stream, a count that cannot be right, a byte
 * order mark other than 0xFFFE): the values before the damage have been
 * visited, and GetLastReason says where it was found. */

/* Value kinds. */
#define QEL_PROP_EMPTY 0    /* VT_EMPTY, VT_NULL: no value */
#define QEL_PROP_INT 1      /* integer: VT_I1, I2, I4, INT, I8 */
#define QEL_PROP_UINT 2     /* unsignedValue: VT_UI1, UI2, UI4, UINT, UI8, ERROR */
#define QEL_PROP_REAL 3     /* real: VT_R4, R8, DATE (days since 1899-12-30), CY (scaled) */
#define QEL_PROP_BOOL 4     /* integer 0 or 1: VT_BOOL */
#define QEL_PROP_FILETIME 5 /* unsignedValue: VT_FILETIME (100 ns since 1601) */
#define QEL_PROP_TEXT                                                                              \
    6                    /* text, textLength UTF-8 bytes: VT_LPSTR, LPWSTR, BSTR and the           \
                            names of VT_STREAM, STORAGE, STREAMED_OBJECT, STORED_OBJECT */
#define QEL_PROP_CLSID 7 /* bytes: 16 of a VT_CLSID as stored */
#define QEL_PROP_BYTES 8 /* bytes, byteLength: what is not decoded (see above) */
#define QEL_PROP_NAME 9  /* a dictionary entry: unsignedValue the identifier, text its name */

/* Types as stored. */
#define QEL_VT_EMPTY 0x0000u
#define QEL_VT_I2 0x0002u
#define QEL_VT_I4 0x0003u
#define QEL_VT_LPSTR 0x001Eu
#define QEL_VT_LPWSTR 0x001Fu
#define QEL_VT_FILETIME 0x0040u
#define QEL_VT_BLOB 0x0041u
#define QEL_VT_CLSID 0x0048u
#define QEL_VT_VARIANT 0x000Cu
#define QEL_VT_VECTOR 0x1000u

typedef struct tagQELPROPERTY {
    uint32_t section;     /* 0 for the first section */
    uint8_t fmtid[16];    /* the section's format id as stored */
    uint32_t id;          /* property identifier (0 for dictionary entries) */
    const char *name;     /* the dictionary's UTF-8 name for id, or null */
    uint32_t type;        /* the property's type as stored (QEL_VT_VECTOR | element type) */
    uint32_t elementType; /* this value's own type (a VT_VARIANT element's type) */
    uint32_t index;       /* the element of a vector; 0 for a scalar */
    uint32_t count;       /* elements in the vector; 1 for a scalar */
    int32_t kind;         /* QEL_PROP_* */
    int64_t integer;
    uint64_t unsignedValue;
    double real;
    const char *text; /* UTF-8, textLength bytes, NUL after them; no terminator of the file's */
    uint32_t textLength;
    const uint8_t *bytes;
    uint32_t byteLength;
    uint32_t codePage; /* the section's code page (1252 when it names none) */
} QELPROPERTY;
typedef int32_t (*QELPROPERTYPROC)(void *context, const QELPROPERTY *property);
KUVET_API int32_t qelDecodePropertySet(const void *bytes, uint32_t length, QELPROPERTYPROC visit,
                                       void *context);

/* ---- Editing a document in place (an extension) ----
 *
 * qelEditOpen opens the compound document at path for update and locks it
 * (flock, exclusive; a document another process holds is refused at once).
 * Paths inside it are UTF-8 names separated by '/' ("" or "/" the root);
 * a name is found by exactly its units first, else by the same name in the
 * order of qelCompareNamesW.  Every change is held by the editor until
 * qelEditCommit, which writes it without touching what the committed
 * version uses and switches versions with one header write: a crash or a
 * failed write leaves the old document or the new one, never a mix.  Sectors
 * the new version frees are zeroed once it is on the disk, so deleted data
 * does not stay readable in the file.  Every sibling tree is written
 * balanced in the order of qelCompareNamesW.  qelEditClose discards what was
 * not committed and unlocks.
 *
 * The calls return 0, or -1 with the thread's reason set (GetLastReason);
 * after a failed commit only qelEditClose is left. */
#define QEL_EDIT_RECURSIVE 0x1u
typedef int64_t (*QELEDITSOURCE)(void *context, void *bytes, uint32_t count);
KUVET_API uintptr_t qelEditOpen(const char *path);
/* Creates the stream, or replaces the data of the one there, with size
 * bytes handed out by source (0 at its end, -1 on failure; bytes after its
 * end are zeros).  Intermediate storages must exist. */
KUVET_API int32_t qelEditPutStream(uintptr_t edit, const char *path, uint64_t size,
                                   QELEDITSOURCE source, void *context);
KUVET_API int32_t qelEditPutBytes(uintptr_t edit, const char *path, const void *bytes,
                                  uint64_t size);
/* Shortens the stream, or lengthens it with zeros. */
KUVET_API int32_t qelEditResizeStream(uintptr_t edit, const char *path, uint64_t size);
/* Removes a stream, or a storage (with QEL_EDIT_RECURSIVE when it is not empty). */
KUVET_API int32_t qelEditRemove(uintptr_t edit, const char *path, uint32_t flags);
/* Renames or moves an entry; to must not exist, nor lie inside from. */
KUVET_API int32_t qelEditMove(uintptr_t edit, const char *from, const char *to);
KUVET_API int32_t qelEditMakeStorage(uintptr_t edit, const char *path);
/* As qelSetEntryMeta, for any entry of the edited document. */
KUVET_API int32_t qelEditSetMeta(uintptr_t edit, const char *path, const QELENTRYMETA *meta,
                                 uint32_t fields);
/* The entry's record as qelGetEntryInfoW gives it (entry is the editor's
 * own number); -1 when path names none. */
KUVET_API int32_t qelEditStat(uintptr_t edit, const char *path, QELENTRYINFOW *info);
/* Hands the stream's bytes to sink in pieces. */
KUVET_API int32_t qelEditReadStream(uintptr_t edit, const char *path,
                                    int32_t (*sink)(void *context, const void *bytes,
                                                    uint32_t count),
                                    void *context);
KUVET_API int32_t qelEditCommit(uintptr_t edit);
/* Writes the document, as committed and changed, to the empty file of fd
 * without free sectors (a fresh layout; the editor itself is unchanged). */
KUVET_API int32_t qelEditCompactTo(uintptr_t edit, int fd);
/* Forgets every change since the last commit. */
KUVET_API int32_t qelEditDiscard(uintptr_t edit);
KUVET_API void qelEditClose(uintptr_t edit);

KUVET_END_DECLS

#endif
