// qelCreateStorage and qelCreateStream: a new document on an empty writable
// container, storages and streams inside its storages.
//
// Directory entries live in memory until the root storage is committed;
// each new entry is hung into its parent's sibling tree at once.
#include "storage/sibling_tree.h"
#include "storage/stream.h"
#include "storage/tables.h"
#include "storage/utf8.h"
#include "storage/writer.h"

#include <kuvet/memory.h>
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <cstring>

namespace kv::storage {

namespace {

// The mini stream writer and readers elsewhere find the root by this name.
constexpr char kRootName[] = "Root Entry";

enum class Kind { kRoot, kStorage, kStream };

// A name as the writer's entries hold it: UTF-16 units.
struct EntryName {
    uint16_t units[kMaxNameChars + 1];
    size_t length;
};

// An 8-bit name, each byte one unit; false when it is too long.
bool widenName(const char *name, EntryName *out) {
    if (name == nullptr || std::strlen(name) > kMaxNameChars)
        return false;
    out->length = std::strlen(name);
    for (size_t i = 0; i < out->length; ++i)
        out->units[i] = static_cast<unsigned char>(name[i]);
    return true;
}

// A UTF-16 name of 1 to 31 units, none of them 0.
bool takeUnits(const uint16_t *name, uint32_t length, EntryName *out) {
    if (name == nullptr || length == 0 || length > kMaxNameChars)
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (name[i] == 0)
            return false;
        out->units[i] = name[i];
    }
    out->length = length;
    return true;
}

void fillEntry(DIRENTRY *e, const EntryName &name, Kind kind) {
    std::memset(e, 0, sizeof *e);
    for (size_t i = 0; i < name.length; ++i)
        putLe16(e->abName + 2 * i, name.units[i]);
    e->wNameLength = static_cast<uint16_t>((name.length + 1) * 2);
    e->dwLeftSibling = e->dwRightSibling = e->dwChild = kNoEntry;
    e->dwStartSector = kFreeSect;
    switch (kind) {
    case Kind::kRoot:
        e->bObjectType = kTypeRoot;
        std::memcpy(e->abClassId, ROOT_CLASSID, sizeof e->abClassId);
        break;
    case Kind::kStorage:
        e->bObjectType = kTypeStorage;
        e->bColor = 1;
        std::memcpy(e->abClassId, STORAGE_CLASSID, sizeof e->abClassId);
        break;
    case Kind::kStream:
        e->bObjectType = kTypeStream;
        break;
    }
}

// Room for one more entry.
bool reserveEntry(const QELSTREAM &s) {
    return reserveEntryAt(&documentOf(s)->directory.entries, entryCount(s));
}

// A name the storage can take: not too long, not already there byte for byte.
bool nameFits(const QELSTREAM &storage, const EntryName &name, Kind kind) {
    DIRENTRY candidate;
    fillEntry(&candidate, name, kind);
    return !siblingNameTaken(entriesOf(storage), static_cast<uint32_t>(storage.dirIndex),
                             candidate);
}

// Adds the entry (room reserved, name checked) and returns its number.
int32_t addEntry(const QELSTREAM &s, const EntryName &name, Kind kind) {
    const uint32_t index = entryCount(s);
    fillEntry(&entriesOf(s)[index], name, kind);
    *s.dirCount = index + 1;
    return static_cast<int32_t>(index);
}

// A created storage that can still take entries.
bool acceptsEntries(const QELSTREAM *s) {
    return s != nullptr && isCreatedStorage(*s) && !documentOf(*s)->handles.committed;
}

// The new handle's record: a copy of from's that never touches the
// container by itself.
uintptr_t newDocumentHandle(const QELSTREAM &from) {
    const uintptr_t handle = io::copyRecord(from);
    QELSTREAM *s = io::lockStream(handle);
    if (s == nullptr)
        return 0;
    s->file = nullptr;
    s->hBuf = 0;
    s->ppData = nullptr;
    s->fileBorrowed = 0;
    s->ioProc = refuseTransfers;
    s->ioCookie = 0;
    io::emptyWindowAt(*s, 0);
    s->dirty = 0;
    s->docRedirect = 0;
    s->pendingData = 0;
    s->docCookie = 0;
    s->docPos = 0;
    s->ownsTables = 0;
    s->isStream = 0;
    return handle;
}

// A document object with a sector of free entries in each table and room
// for the root's entry; null without memory.
Document *newCreatedDocument(SectorGeometry geometry) {
    Document *doc = newDocument(DocumentKind::kCreate, geometry);
    if (doc == nullptr)
        return nullptr;
    doc->tables.fat = allocFreeTable(1, geometry.entriesPerSector());
    doc->tables.miniFat = allocFreeTable(1, geometry.entriesPerSector());
    if (doc->tables.fat == nullptr || doc->tables.miniFat == nullptr ||
        !reserveEntryAt(&doc->directory.entries, 0)) {
        freeDocument(doc);
        return nullptr;
    }
    return doc;
}

// An empty container that the writer may fill from offset 0.
bool emptyWritableContainer(uintptr_t container, const QELSTREAM &c) {
    if (!io::isWritableMode(c.mode) || c.isStream != 0 ||
        documentKindOf(c) != DocumentKind::kNone || c.pendingData != 0)
        return false;
    return qelSeek(container, 0, QEL_SEEK_END) == 0;
}

uintptr_t createRoot(uintptr_t container, const char *name, SectorGeometry geometry) {
    QELSTREAM *c = io::lockStream(container);
    if (c == nullptr || name == nullptr || std::strcmp(name, kRootName) != 0 ||
        !emptyWritableContainer(container, *c))
        return 0;
    Document *w = newCreatedDocument(geometry);
    if (w == nullptr)
        return 0;
    // The container holds the document's cells while it is built, so that
    // calls given the container reach them.
    attachDocument(*c, w);
    const uintptr_t handle = newDocumentHandle(*c);
    if (handle == 0) {
        detachDocument(*c);
        freeDocument(w);
        return 0;
    }
    QELSTREAM *root = io::lockStream(handle);
    root->container = container;
    root->ownsTables = 1;
    EntryName rootName;
    widenName(kRootName, &rootName);
    root->dirIndex = addEntry(*root, rootName, Kind::kRoot);
    docInitHeader(handle, 1);
    w->header.dwFatSectorCount = 1;
    w->header.dwMiniFatSectorCount = 1;
    w->miniStream.tail = kFreeSect;
    w->handles.live = 1;
    // The header sector's place, filled in by the commit.  A failure shows
    // there, as the document is marked failed.
    appendZeroSector(*root);
    return handle;
}

uintptr_t createSubStorage(uintptr_t parentHandle, const EntryName &name) {
    QELSTREAM *parent = io::lockStream(parentHandle);
    if (!acceptsEntries(parent) || !nameFits(*parent, name, Kind::kStorage) ||
        !reserveEntry(*parent))
        return 0;
    const uintptr_t handle = newDocumentHandle(*parent);
    QELSTREAM *s = io::lockStream(handle);
    if (s == nullptr)
        return 0;
    s->dirIndex = addEntry(*s, name, Kind::kStorage);
    docLinkEntry(static_cast<uint32_t>(s->dirIndex), *parent);
    ++documentOf(*s)->handles.live;
    return handle;
}

bool newPendingData(QELSTREAM *s) {
    auto *pending = static_cast<PendingData *>(qelPtrGlobalAlloc(sizeof(PendingData)));
    s->pendingData = pending != nullptr ? GlobalAlloc(GHND, sizeof(uintptr_t)) : 0;
    auto *cell = static_cast<PendingData **>(GlobalLock(s->pendingData));
    if (cell == nullptr) {
        qelPtrGlobalFree(pending);
        return false;
    }
    pending->lastSector = kEndOfChain;
    pending->lastMiniSector = kEndOfChain;
    pending->rewriteSector = kEndOfChain;
    *cell = pending;
    return true;
}

} // namespace

PendingData *pendingOf(const QELSTREAM &s) {
    auto *cell = static_cast<PendingData **>(GlobalLock(s.pendingData));
    return cell != nullptr ? *cell : nullptr;
}

void releasePendingData(QELSTREAM *s) {
    if (s->pendingData == 0)
        return;
    qelPtrGlobalFree(pendingOf(*s));
    GlobalFree(s->pendingData);
    s->pendingData = 0;
}

intptr_t refuseTransfers(intptr_t, int32_t, intptr_t, intptr_t) {
    return -1;
}

void docInitHeader(uintptr_t handle, int32_t kind) {
    QELSTREAM *s = io::lockStream(handle);
    if (kind != 1 || s == nullptr || s->docHeader == nullptr)
        return;
    Document *w = documentOf(*s);
    DOCHEADER &h = w->header;
    const bool large = w->geometry.sectorSize == kLargestSectorSize;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.abSignature, SIGNATURE, sizeof h.abSignature);
    h.wMinorVersion = 0x003E;
    h.wMajorVersion = large ? kLargeSectorVersion : 3;
    h.wByteOrder = kByteOrderMark;
    h.wSectorShift = large ? kLargeSectorShift : kSectorShift;
    h.wMiniSectorShift = kMiniSectorShift;
    h.dwFirstDirSector = kFreeSect;
    h.dwMiniStreamCutoff = kMiniStreamCutoff;
    h.dwFirstMiniFatSector = kFreeSect;
    h.dwFirstDifatSector = kEndOfChain;
}

void docLinkEntry(uint32_t newIndex, const QELSTREAM &parent) {
    linkEntry(entriesOf(parent), newIndex, static_cast<uint32_t>(parent.dirIndex));
}

namespace {

uintptr_t createStream(uintptr_t storage, const EntryName &name) {
    QELSTREAM *parent = io::lockStream(storage);
    if (!acceptsEntries(parent) || !nameFits(*parent, name, Kind::kStream) ||
        !reserveEntry(*parent))
        return 0;
    const uintptr_t inner = newDocumentHandle(*parent);
    QELSTREAM *s = io::lockStream(inner);
    if (s == nullptr)
        return 0;
    uintptr_t handle = 0;
    if (newPendingData(s) && (s->docCookie = docMakeCookie(inner)) != 0)
        handle = openCallbackHandle(s->docCookie, 1);
    if (handle == 0) {
        GlobalFree(s->docCookie);
        releasePendingData(s);
        GlobalFree(inner);
        return 0;
    }
    // The pending buffer: empty, holding up to 4096 bytes before they go to
    // eight sectors; bufBase is the stream offset of its first byte.
    s->bufPos = 0;
    s->bufEnd = -1;
    s->bufLast = static_cast<int32_t>(kPendingSize);
    s->bufBase = 0;
    s->fileNext = 0;
    s->isStream = 1;
    s->dirIndex = addEntry(*s, name, Kind::kStream);
    docLinkEntry(static_cast<uint32_t>(s->dirIndex), *parent);
    s->streamStart = kFreeSect;
    s->streamSize = 0;
    Document *w = documentOf(*s);
    ++w->handles.live;
    ++w->handles.openStreams;
    return handle;
}

} // namespace

} // namespace kv::storage

extern "C" uintptr_t qelCreateStorage(uintptr_t container, uintptr_t parent, const char *name) {
    using namespace kv::storage;
    if (parent == 0)
        return createRoot(container, name, geometryOf(kSectorShift));
    EntryName n;
    return widenName(name, &n) ? createSubStorage(parent, n) : 0;
}

extern "C" uintptr_t qelCreateStorageV4(uintptr_t container, const char *name) {
    using namespace kv::storage;
    return createRoot(container, name, geometryOf(kLargeSectorShift));
}

extern "C" uintptr_t qelCreateStream(uintptr_t storage, const char *name) {
    using namespace kv::storage;
    EntryName n;
    return widenName(name, &n) ? createStream(storage, n) : 0;
}

extern "C" uintptr_t qelCreateStorageW(uintptr_t storage, const uint16_t *name, uint32_t length) {
    using namespace kv::storage;
    EntryName n;
    return takeUnits(name, length, &n) ? createSubStorage(storage, n) : 0;
}

extern "C" uintptr_t qelCreateStreamW(uintptr_t storage, const uint16_t *name, uint32_t length) {
    using namespace kv::storage;
    EntryName n;
    return takeUnits(name, length, &n) ? createStream(storage, n) : 0;
}

namespace {

// A UTF-8 name as units; false when it is malformed, empty or too long.
bool fromUtf8(const char *name, kv::storage::EntryName *out) {
    using namespace kv::storage;
    uint16_t units[kMaxNameChars];
    size_t length = 0;
    return name != nullptr && utf8ToUtf16(name, units, kMaxNameChars, &length) &&
           takeUnits(units, static_cast<uint32_t>(length), out);
}

} // namespace

extern "C" uintptr_t qelCreateStorageUtf8(uintptr_t storage, const char *name) {
    kv::storage::EntryName n;
    return fromUtf8(name, &n) ? kv::storage::createSubStorage(storage, n) : 0;
}

extern "C" uintptr_t qelCreateStreamUtf8(uintptr_t storage, const char *name) {
    kv::storage::EntryName n;
    return fromUtf8(name, &n) ? kv::storage::createStream(storage, n) : 0;
}
