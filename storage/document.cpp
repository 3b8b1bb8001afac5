#include "storage/document.h"

#include "io/redirect.h"

#include <kuvet/memory.h>
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <cstring>

namespace kv::storage {

namespace {

// The handles of an opened document read and seek through docRead and
// docSeek: the stream layer calls them through the table registered here
// when the library loads.  It lives beside copyHandle, which every handle of
// a document is made by, so every program that makes one links it.
constexpr io::RedirectCalls kDocumentCalls{docRead, docSeek};
[[gnu::constructor]] void registerDocumentCalls() {
    io::registerRedirectCalls(&kDocumentCalls);
}

} // namespace

uintptr_t copyHandle(const QELSTREAM &parent) {
    const uintptr_t handle = io::copyRecord(parent);
    QELSTREAM *copy = io::lockStream(handle);
    if (copy == nullptr)
        return 0;
    copy->docChain = nullptr;
    if (isFileStream(parent)) {
        // Copies read the same stdio stream at their own pace, so each has
        // a window of its own; the first read fills it from the file.
        copy->hBuf = GlobalAlloc(GHND, io::kWindowSize);
        if (copy->hBuf == 0) {
            GlobalFree(handle);
            return 0;
        }
        io::emptyWindowAt(*copy, 0);
        copy->dirty = 0;
    }
    return handle;
}

void releaseCopy(uintptr_t handle) {
    QELSTREAM *s = io::lockStream(handle);
    if (s == nullptr)
        return;
    if (isFileStream(*s) && s->hBuf != 0)
        GlobalFree(s->hBuf);
    GlobalFree(handle);
}

Directory directoryOf(const QELSTREAM &s) {
    Document *doc = documentOf(s);
    return Directory{
        containerOf(s),        doc->directory.chain.sectors, doc->directory.chain.count,
        &doc->directory.cache, &doc->directory.names,        doc->geometry};
}

int32_t docFindEntry(uintptr_t handle, const char *name, int32_t type) {
    QELSTREAM *s = io::lockStream(handle);
    uint32_t index = s->searchStart;
    DIRENTRY entry;
    const int32_t result = docSearchDir(directoryOf(*s), name, &index, &entry, type);
    if (result == kFound) {
        if (s->ownsTables) {
            s->miniStart = entry.dwStartSector;
            s->miniSize = entry.dwStreamSize;
        }
        s->searchStart = entry.dwChild;
        s->streamStart = entry.dwStartSector;
        s->streamSize = entry.dwStreamSize;
        s->dirIndex = static_cast<int32_t>(index);
    }
    return result;
}

uint64_t takenEntrySize(const QELSTREAM &s) {
    const Directory directory = directoryOf(s);
    uint64_t size = s.streamSize;
    uint8_t scratch[kDirEntrySize];
    if (directory.geometry.sizeHighCounts) {
        if (const uint8_t *raw =
                dirEntryBytes(directory, static_cast<uint32_t>(s.dirIndex), scratch))
            size |= uint64_t{le32(raw + 124)} << 32;
    }
    return size;
}

int32_t docTakeEntry(uintptr_t handle, uint32_t index, int32_t type) {
    QELSTREAM *s = io::lockStream(handle);
    if (index == 0 || (type != kTypeStorage && type != kTypeStream))
        return kNotFound; // the root is in no storage
    const Directory directory = directoryOf(*s);
    DIRENTRY entry;
    const bool taken = treeHolds(&documentOf(*s)->directory.members, directory, s->searchStart,
                                 index) == Membership::kMember &&
                       readDirEntry(directory, index, &entry) && entry.bObjectType == type;
    if (taken) {
        s->searchStart = entry.dwChild;
        s->streamStart = entry.dwStartSector;
        s->streamSize = entry.dwStreamSize;
        s->dirIndex = static_cast<int32_t>(index);
    }
    return taken ? kFound : kNotFound;
}

void releaseDocument(QELSTREAM &root) {
    freeDocument(documentOf(root));
    detachDocument(root);
}

} // namespace kv::storage
