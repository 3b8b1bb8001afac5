#include "storage/document.h"

#include "io/redirect.h"

#include <kuvet/memory.h>
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <cstring>

namespace kv::storage {

namespace {

size_t readHandle(void *context, uint64_t offset, void *destination, size_t count) {
    const uintptr_t handle = reinterpret_cast<uintptr_t>(context);
    if (offset > uint64_t{io::kMaxPosition})
        return 0;
    const uint64_t room = uint64_t{io::kMaxPosition} - offset;
    const int32_t wanted = static_cast<int32_t>(count < room ? count : room);
    const int32_t at = static_cast<int32_t>(offset);
    if (wanted <= 0 || qelSeek(handle, at, QEL_SEEK_SET) != at)
        return 0;
    const int32_t got = qelRead(handle, destination, wanted);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

// The handles of an opened document read and seek through docRead and
// docSeek: the stream layer calls them through the table registered here
// when the library loads.  It lives beside docFindEntry, which redirects the
// handles, so every program that makes one also links the registration.
constexpr io::RedirectCalls kDocumentCalls{docRead, docSeek};
[[gnu::constructor]] void registerDocumentCalls() {
    io::registerRedirectCalls(&kDocumentCalls);
}

} // namespace

ByteSource handleSource(uintptr_t handle, uint64_t length) {
    return ByteSource{readHandle, reinterpret_cast<void *>(handle), length};
}

uint64_t containerLength(uintptr_t handle) {
    const int32_t end = qelSeek(handle, 0, QEL_SEEK_END);
    return end < 0 ? kUnknownLength : static_cast<uint64_t>(end);
}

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

Directory directoryOf(const QELSTREAM &s, uintptr_t handle) {
    DocumentState *doc = documentOf(s);
    return Directory{handleSource(handle, doc->length),
                     doc->directory.sectors,
                     doc->directory.count,
                     &doc->directoryCache,
                     &doc->names,
                     doc->geometry};
}

int32_t docFindEntry(uintptr_t handle, const char *name, int32_t type) {
    QELSTREAM *s = io::lockStream(handle);
    s->docRedirect = 0;
    uint32_t index = s->searchStart;
    DIRENTRY entry;
    const int32_t result = docSearchDir(directoryOf(*s, handle), name, &index, &entry, type);
    if (result == kFound) {
        if (s->ownsTables) {
            s->miniStart = entry.dwStartSector;
            s->miniSize = entry.dwStreamSize;
        }
        s->searchStart = entry.dwChild;
        s->streamStart = entry.dwStartSector;
        s->streamSize = entry.dwStreamSize;
    }
    s->docRedirect = 1;
    return result;
}

namespace {

// A size whose high half counts (version 4) and is not 0 cannot be taken:
// the stream would read as what its low half says.
bool sizeFits(const Directory &directory, uint32_t index) {
    if (!directory.geometry.sizeHighCounts)
        return true;
    uint8_t scratch[kDirEntrySize];
    const uint8_t *raw = dirEntryBytes(directory, index, scratch);
    return raw != nullptr && le32(raw + 124) == 0;
}

} // namespace

int32_t docTakeEntry(uintptr_t handle, uint32_t index, int32_t type) {
    QELSTREAM *s = io::lockStream(handle);
    if (index == 0 || (type != kTypeStorage && type != kTypeStream))
        return kNotFound; // the root is in no storage
    s->docRedirect = 0;
    const Directory directory = directoryOf(*s, handle);
    DIRENTRY entry;
    const bool taken = treeHolds(&documentOf(*s)->members, directory, s->searchStart, index) ==
                           Membership::kMember &&
                       readDirEntry(directory, index, &entry) && entry.bObjectType == type &&
                       sizeFits(directory, index);
    if (taken) {
        s->searchStart = entry.dwChild;
        s->streamStart = entry.dwStartSector;
        s->streamSize = entry.dwStreamSize;
    }
    s->docRedirect = 1;
    return taken ? kFound : kNotFound;
}

void releaseDocument(QELSTREAM &root) {
    if (DocumentState *doc = documentOf(root)) {
        releaseChain(&doc->directory);
        releaseChain(&doc->miniStream);
        releaseDirectoryCache(&doc->directoryCache);
        releaseNameIndexes(&doc->names);
        releaseTreeMembers(&doc->members);
        qelPtrGlobalFree(doc);
    }
    freeTableCell(root.fatTable);
    freeTableCell(root.miniFatTable);
    root.docHeader = nullptr;
    root.fatTable = nullptr;
    root.miniFatTable = nullptr;
}

} // namespace kv::storage
