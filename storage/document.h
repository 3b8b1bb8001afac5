// An opened compound document as its handles see it.
//
// Every handle of one document (the root storage, sub-storages, the inner
// handles of streams) is a copy of the container's stream record with the
// compound-document fields filled in.  They share, through those fields:
//   docHeader     -> DocumentState: the header record first, then what the reader
//                    learned once per document (container length, the
//                    directory's and the mini stream's chains);
//   fatTable      -> cell -> FAT block;  miniFatTable -> cell -> MiniFAT block
//                    (null when the document has none).
// The root storage (ownsTables 1) owns all of it.  Each stream's inner handle
// owns its own chain (docChain) and, for a file container, its own buffer.
#ifndef KUVET_STORAGE_DOCUMENT_H
#define KUVET_STORAGE_DOCUMENT_H

#include "io/stream_record.h"
#include "storage/chain.h"
#include "storage/directory.h"
#include "storage/records.h"
#include "storage/source.h"
#include "storage/tables.h"
#include "storage/tree_members.h"

namespace kv::storage {

using io::QELSTREAM;

struct DocumentState {
    DOCHEADER header;        // first, so docHeader is the header record's address
    SectorGeometry geometry; // from the header's sector shift
    uint64_t length;         // container bytes, or kUnknownLength
    uint64_t fileSectors;
    SectorChain directory;  // the directory's sectors, followed once
    SectorChain miniStream; // the mini stream's sectors, followed once
    DirectoryCache directoryCache;
    NameIndexes names;      // per sibling tree searched
    TreeMemberSets members; // per sibling tree an entry was opened from by number
};

// The chain of an opened stream, followed once when it is opened: sector
// numbers for a regular stream, mini sector numbers for a small one.
struct StreamChain {
    SectorChain chain;
    bool small;
    uint32_t needed;              // sectors (or mini sectors) the stream's size needs
    char name[kMaxNameChars + 1]; // the stream's name, for the reason of a short read
};

// Sets the thread's reason for a read of the stream that came back short:
// where its chain stopped, or where the container ended.
void explainShortRead(const QELSTREAM &inner, const StreamChain &chain, uint64_t position);

inline bool isSmallStream(uint32_t size) {
    return size < kMiniStreamCutoff;
}

inline DocumentState *documentOf(const QELSTREAM &s) {
    return static_cast<DocumentState *>(s.docHeader);
}

// A storage of a document opened here (qelOpenStorage): redirected, not a
// stream, with tables and no directory of a document being created.
inline bool isOpenedStorage(const QELSTREAM &s) {
    return s.docRedirect != 0 && s.isStream == 0 && s.fatTable != nullptr &&
           s.docHeader != nullptr && s.dirEntries == nullptr;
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

// Reads the container through a handle of the document; the caller clears
// the handle's docRedirect around the reads so they reach the container.
ByteSource handleSource(uintptr_t handle, uint64_t length);

// The container's size through one of its handles (kUnknownLength when an
// I/O procedure does not tell).
uint64_t containerLength(uintptr_t handle);

// A new handle whose record is a copy of parent's, ready to read the
// container on its own: a file stream gets a fresh buffer of its own, a
// memory block is shared (it is the data), an I/O procedure too.  The
// compound-document fields are copied as they are.  0 without memory.
uintptr_t copyHandle(const QELSTREAM &parent);
// Frees a copy made by copyHandle: its own buffer and its record.
void releaseCopy(uintptr_t handle);

// The directory of the document, read through handle.
Directory directoryOf(const QELSTREAM &s, uintptr_t handle);

// Finds name among the entries the handle's searchStart begins and fills the
// handle's fields from it (docFindEntry).  0 found, 1 not found.
int32_t docFindEntry(uintptr_t handle, const char *name, int32_t type);

// Takes entry index, which must hang in the sibling tree the handle's
// searchStart begins (damaged entries on the way included) and be of object
// type `type`, and fills the handle's fields from it as docFindEntry does.
// 0 taken, 1 refused (or memory ran out).
int32_t docTakeEntry(uintptr_t handle, uint32_t index, int32_t type);

// The root storage's tables and document state, freed.
void releaseDocument(QELSTREAM &root);

inline Table fatOf(const QELSTREAM &s) {
    return s.fatTable != nullptr ? tableOf(*s.fatTable) : Table{nullptr, 0};
}
inline Table miniFatOf(const QELSTREAM &s) {
    return s.miniFatTable != nullptr ? tableOf(*s.miniFatTable) : Table{nullptr, 0};
}

} // namespace kv::storage

#endif
