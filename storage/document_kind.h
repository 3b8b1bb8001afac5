// What every document object begins with, whichever way it was made: the
// header record (so a handle's docHeader is the header record's address)
// and the document's kind.  A handle's kind is asked here, once, instead of
// guessed from which of its fields are set.
#ifndef KUVET_STORAGE_DOCUMENT_KIND_H
#define KUVET_STORAGE_DOCUMENT_KIND_H

#include "io/stream_record.h"
#include "storage/records.h"

#include <cstdint>

namespace kv::storage {

enum class DocumentKind : uint32_t {
    kNone = 0,   // not a handle of a document
    kRead = 1,   // opened from a container (qelOpenStorage): storage/document.h
    kCreate = 2, // being created on a container (qelCreateStorage): storage/writer.h
};

struct DocumentHead {
    DOCHEADER header;
    DocumentKind kind;
};

inline DocumentKind documentKindOf(const io::QELSTREAM &s) {
    return s.docHeader != nullptr ? static_cast<const DocumentHead *>(s.docHeader)->kind
                                  : DocumentKind::kNone;
}

} // namespace kv::storage

#endif
