/*
 * Makes, wires up and frees the object shared by the handles of one compound document: newDocument
 * stores the kind first, because attachDocument and freeDocument both branch on it, while
 * detachDocument only clears a handle's pointers and releases nothing they led to.
 */
#include "storage/document_object.h"

#include <kuvet/memory.h>

namespace kv::storage {

Document *newDocument(DocumentKind kind, SectorGeometry geometry) {
    auto *doc = static_cast<Document *>(qelPtrGlobalAlloc(sizeof(Document)));
    if (doc != nullptr) {
        doc->kind = kind;
        doc->geometry = geometry;
    }
    return doc;
}

void attachDocument(io::QELSTREAM &s, Document *doc) {
    s.docHeader = doc;
    s.fatTable = &doc->tables.fat;
    s.miniFatTable = &doc->tables.miniFat;
    if (doc->kind == DocumentKind::kCreate) {
        s.dirEntries = reinterpret_cast<void **>(&doc->directory.entries.blocks);
        s.dirCount = &doc->directory.count;
    }
}

void detachDocument(io::QELSTREAM &s) {
    s.docHeader = nullptr;
    s.fatTable = s.miniFatTable = nullptr;
    s.dirEntries = nullptr;
    s.dirCount = nullptr;
}

// No handle is updated here: one still attached keeps pointers into the freed memory, so it has to
// be detached or dropped as well.
void freeDocument(Document *doc) {
    if (doc == nullptr)
        return;
    if (doc->kind == DocumentKind::kRead)
        closeContainerReader(&doc->container.reader);
    qelPtrGlobalFree(doc->tables.fat);
    qelPtrGlobalFree(doc->tables.miniFat);
    releaseChain(&doc->directory.chain);
    releaseDirectoryCache(&doc->directory.cache);
    releaseNameIndexes(&doc->directory.names);
    releaseTreeMembers(&doc->directory.members);
    releaseEntryBlocks(&doc->directory.entries);
    releaseChain(&doc->miniStream.chain);
    qelPtrGlobalFree(doc);
}

} // namespace kv::storage
