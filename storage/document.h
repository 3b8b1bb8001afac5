// An opened compound document as its handles see it.
//
// Every handle of one document (the root storage, sub-storages, the inner
// handles of streams) is a copy of the container's stream record with the
// compound-document fields filled in and docRedirect set, so that qelRead
// and qelSeek on a handle are the document's own (docRead, docSeek).  They
// share, through those fields, the Document (kind kRead,
// storage/document_object.h): how the container is read, its length, the
// tables (the MiniFAT null when the document has none), and what the reader
// learned once per document (the directory's and the mini stream's chains).
// The root storage (ownsTables 1) owns it.  Each stream's inner handle
// owns its own chain (docChain) and, for a file container, its own buffer.
#ifndef KUVET_STORAGE_DOCUMENT_H
#define KUVET_STORAGE_DOCUMENT_H

#include "io/stream_record.h"
#include "storage/chain.h"
#include "storage/container.h"
#include "storage/directory.h"
#include "storage/document_object.h"
#include "storage/records.h"
#include "storage/source.h"
#include "storage/tables.h"
#include "storage/tree_members.h"

namespace kv::storage {

using io::QELSTREAM;

// The chain of an opened stream, followed once when it is opened: sector
// numbers for a regular stream, mini sector numbers for a small one.
struct StreamChain {
    SectorChain chain;
    bool small;
    bool whole;                   // opened by qelOpenEntry64: read past 2 GiB
    uint64_t size;                // the whole size (version 4: with its high half)
    uint64_t position;            // where the next read starts
    uint64_t needed;              // sectors (or mini sectors) the stream's size needs
    char name[kMaxNameChars + 1]; // the stream's name, for the reason of a short read
};

// The calls of the interface position streams with signed 32-bit values.
inline constexpr uint64_t kInterfaceLimit = 0x7FFFFFFF;

// How far a stream's reads and seeks go: its whole size, or for the calls
// of the interface no further than kInterfaceLimit.
inline uint64_t readableSize(const StreamChain &c) {
    return c.whole || c.size < kInterfaceLimit ? c.size : kInterfaceLimit;
}

// The size of the entry a handle took (docFindEntry, docTakeEntry): the
// low half, and in version 4 the high half above it.
uint64_t takenEntrySize(const QELSTREAM &s);

// Sets the thread's reason for a read of the stream that came back short:
// where its chain stopped, or where the container ended.
void explainShortRead(const QELSTREAM &inner, const StreamChain &chain, uint64_t position);

inline bool isSmallStream(uint64_t size) {
    return size < kMiniStreamCutoff;
}

// A storage of a document opened here (qelOpenStorage).
inline bool isOpenedStorage(const QELSTREAM &s) {
    return documentKindOf(s) == DocumentKind::kRead && s.isStream == 0;
}

// The record of an opened storage handle, or null with the thread's reason
// set (for the calls that open entries inside it).
QELSTREAM *lockOpenedStorage(uintptr_t handle);

// A stream's inner handle (whatever way it was made).
inline bool isInnerStream(const QELSTREAM &s) {
    return s.isStream == 1;
}

// A file-stream record (not a memory block, not an I/O procedure).
inline bool isFileStream(const QELSTREAM &s) {
    return !io::isCallback(s) && !io::isMemory(s);
}

// The container's bytes, as the document reads them.
inline ByteSource containerOf(const QELSTREAM &s) {
    return readerSource(&documentOf(s)->container.reader);
}

// A new handle whose record is a copy of parent's, ready to read the
// container on its own: a file stream gets a fresh buffer of its own, a
// memory block is shared (it is the data), an I/O procedure too.  The
// compound-document fields are copied as they are.  0 without memory.
uintptr_t copyHandle(const QELSTREAM &parent);
// Frees a copy made by copyHandle: its own buffer and its record.
void releaseCopy(uintptr_t handle);

// The directory of the document of handle s.
Directory directoryOf(const QELSTREAM &s);

// Finds name among the entries the handle's searchStart begins and fills the
// handle's fields from it (docFindEntry).  0 found, 1 not found.
int32_t docFindEntry(uintptr_t handle, const char *name, int32_t type);

// Takes entry index, which must hang in the sibling tree the handle's
// searchStart begins (damaged entries on the way included) and be of object
// type `type`, and fills the handle's fields from it as docFindEntry does.
// 0 taken, 1 refused (or memory ran out).
int32_t docTakeEntry(uintptr_t handle, uint32_t index, int32_t type);

// The root storage's document object, freed.
void releaseDocument(QELSTREAM &root);

inline Table fatOf(const QELSTREAM &s) {
    return s.fatTable != nullptr ? tableOf(*s.fatTable) : Table{nullptr, 0};
}
inline Table miniFatOf(const QELSTREAM &s) {
    return s.miniFatTable != nullptr ? tableOf(*s.miniFatTable) : Table{nullptr, 0};
}

} // namespace kv::storage

#endif
