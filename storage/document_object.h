// The document object every handle of a compound document refers to, for a
// document opened from its container and one being created on it alike.
//
// A handle's docHeader points at it; since the header record comes first, it
// is also the header record's address.  Its kind says how the document was
// made, so an entry point asks it once instead of guessing from which fields
// are set.  The handles' table and directory fields point at cells inside it
// (fatTable -> tables.fat, miniFatTable -> tables.miniFat, and for a
// created document dirEntries -> directory.entries.blocks, dirCount ->
// directory.count), so every copy of a handle sees the tables as they grow.
#ifndef KUVET_STORAGE_DOCUMENT_OBJECT_H
#define KUVET_STORAGE_DOCUMENT_OBJECT_H

#include "io/stream_record.h"
#include "storage/chain.h"
#include "storage/container.h"
#include "storage/directory.h"
#include "storage/entry_table.h"
#include "storage/name_index.h"
#include "storage/records.h"
#include "storage/tree_members.h"

#include <cstdint>

namespace kv::storage {

enum class DocumentKind : uint32_t {
    kNone = 0,   // not a handle of a document
    kRead = 1,   // opened from a container (qelOpenStorage): storage/document.h
    kCreate = 2, // being created on a container (qelCreateStorage): storage/writer.h
};

// Where the document's bytes come from or go to.
struct DocumentContainer {
    ContainerReader reader;  // read: how the container is read
    uint64_t length;         // read: container bytes, or kUnknownLength
    uint64_t fileSectors;    // read: whole sectors the container holds
    int64_t endOffset;       // create: where the next sector is appended
    int32_t failed;          // create: a container write failed, the commit reports it
    int32_t farWriteRefused; // create: the I/O procedure took no bytes past 2^31 - 1
};

// The FAT and the MiniFAT: table blocks of 32-bit entries in host order
// (null when the document has none), and where the allocator looks for a
// free entry first.
struct DocumentTables {
    uint32_t *fat;
    uint32_t *miniFat;
    uint32_t fatLowestFree;  // no free FAT entry lies below it
    uint32_t miniLowestFree; // no free MiniFAT entry lies below it
};

// The directory: an opened document's chain and what its searches learned,
// or a created document's entries in memory until the commit.
struct DocumentDirectory {
    SectorChain chain;      // read: the directory's sectors, followed once
    DirectoryCache cache;   // read
    NameIndexes names;      // read: per sibling tree searched
    TreeMemberSets members; // read: per sibling tree an entry was opened from by number
    EntryBlocks entries;    // create: the entries, in blocks
    uintptr_t count;        // create: entries in use
};

// The mini stream: its sectors in the FAT.
struct DocumentMiniStream {
    SectorChain chain; // read: followed once, as far as the root's size needs
    uint32_t tail;     // create: its last sector (kFreeSect: none yet)
    uint32_t sectors;  // create: sectors in its chain
};

// The handles of a created document, counted so the last close frees it.
struct DocumentHandles {
    int32_t live;        // storages and streams not yet closed
    int32_t openStreams; // created streams not yet closed
    int32_t committed;   // the root storage is closed; only closing is left
};

struct Document {
    DOCHEADER header; // first: docHeader is the header record's address
    DocumentKind kind;
    SectorGeometry geometry;
    DocumentContainer container;
    DocumentTables tables;
    DocumentDirectory directory;
    DocumentMiniStream miniStream;
    DocumentHandles handles;
};

inline Document *documentOf(const io::QELSTREAM &s) {
    return static_cast<Document *>(s.docHeader);
}

inline DocumentKind documentKindOf(const io::QELSTREAM &s) {
    return s.docHeader != nullptr ? documentOf(s)->kind : DocumentKind::kNone;
}

// A zeroed document object of the kind and geometry; null without memory.
Document *newDocument(DocumentKind kind, SectorGeometry geometry);

// Points the handle's table fields (and, for a created document, its
// directory fields) at the document's cells.
void attachDocument(io::QELSTREAM &s, Document *doc);

// Clears those fields again: the handle no longer reaches the document.
void detachDocument(io::QELSTREAM &s);

// Frees everything the document holds (the container's reads closed), then
// the object itself; null frees nothing.
void freeDocument(Document *doc);

} // namespace kv::storage

#endif
