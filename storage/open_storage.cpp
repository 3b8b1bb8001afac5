// qelOpenStorage: the root storage of a document from its container, or a
// storage by name inside an opened storage.
#include "port/last_reason.h"
#include "storage/document.h"
#include "storage/header.h"
#include "storage/reasons.h"
#include "storage/tables.h"

#include <kuvet/memory.h>
#include <kuvet/storage.h>

#include <cstdio>

namespace kv::storage {

namespace {

// Reads and checks the header, and bounds its counts by the file, before
// anything is sized from them.
bool readHeader(const ByteSource &container, SectorSizes accepted, DOCHEADER *header,
                uint64_t *fileSectors) {
    uint8_t raw[kHeaderRecordSize];
    if (readAt(container, 0, raw, sizeof raw) != sizeof raw) {
        return failBecause(StorageReason::kShorterThanHeader);
    }
    decodeHeader(raw, header);
    HeaderCheck check = checkHeaderFormat(*header, accepted);
    if (check == HeaderCheck::kOk) {
        *fileSectors = fileSectorCount(container.length, geometryOf(header->wSectorShift));
        check = checkHeaderCounts(*header, *fileSectors);
    }
    explainHeaderCheck(check, *header, *fileSectors);
    return check == HeaderCheck::kOk;
}

// The DIFAT is needed only to find the FAT sectors: it is freed once the
// FAT is in.  The MiniFAT may be missing; the FAT may not.
bool loadTables(const ByteSource &container, Document *doc) {
    const DOCHEADER &h = doc->header;
    const SectorGeometry g = doc->geometry;
    uint32_t *difat = docLoadDifat(container, g, h, doc->container.fileSectors);
    uint32_t *fat =
        difat != nullptr ? docLoadFat(container, g, difat, h.dwFatSectorCount) : nullptr;
    const uint32_t firstFatSector = difat != nullptr ? difat[0] : 0;
    qelPtrGlobalFree(difat);
    if (fat == nullptr) {
        // Unless memory ran out (which has its reason), the sector is not in
        // the file; either way the document cannot be read without its FAT.
        if (!kv::hasReason())
            failBecause(StorageReason::kFirstFatSectorUnreadable, firstFatSector);
        return false;
    }
    doc->tables.fat = fat;
    // Without memory for a table the document would read short, as if
    // damaged: the open fails instead.
    bool outOfMemory = false;
    uint32_t *miniFat = docLoadMiniFat(container, g, tableOf(fat), h.dwFirstMiniFatSector,
                                       h.dwMiniFatSectorCount, &outOfMemory);
    if (outOfMemory) {
        qelPtrGlobalFree(miniFat);
        return false;
    }
    doc->tables.miniFat = miniFat;
    // The directory's chain, once: a loop or a link outside the FAT ends it.
    if (followChain(tableOf(fat), h.dwFirstDirSector, SIZE_MAX, &doc->directory.chain) ==
        ChainStop::kNoMemory)
        return false;
    return doc->directory.chain.count > 0 ||
           failBecause(StorageReason::kDirectoryNotInFat, h.dwFirstDirSector);
}

uintptr_t openRoot(uintptr_t container, const QELSTREAM &parent, const char *name,
                   SectorSizes accepted) {
    ContainerReader reader;
    if (!openContainerReader(container, &reader))
        return 0;
    DOCHEADER header;
    uint64_t fileSectors = 0;
    const uintptr_t handle =
        readHeader(readerSource(&reader), accepted, &header, &fileSectors) ? copyHandle(parent) : 0;
    QELSTREAM *root = io::lockStream(handle);
    Document *doc = root != nullptr
                        ? newDocument(DocumentKind::kRead, geometryOf(header.wSectorShift))
                        : nullptr;
    if (doc == nullptr) {
        closeContainerReader(&reader);
        if (root != nullptr)
            releaseCopy(handle);
        return 0;
    }
    doc->container.reader = reader;
    attachDocument(*root, doc);
    // qelRead and qelSeek on the document's handles are docRead and docSeek
    // (which refuse a storage); copies of this handle inherit it.
    root->docRedirect = 1;
    // The DIFAT is freed once the FAT is in: no handle holds a DIFAT list.
    root->difatList = nullptr;
    root->ownsTables = 1;
    root->isStream = 0;
    root->searchStart = 0;
    doc->header = header;
    doc->container.length = reader.length;
    doc->container.fileSectors = fileSectors;
    bool ok = loadTables(readerSource(&doc->container.reader), doc);
    if (ok && docFindEntry(handle, name, kTypeRoot) != kFound) {
        ok = failBecause(StorageReason::kNoRootEntry);
    }
    if (ok) {
        // The mini stream's chain, once per document, as far as its size needs.
        const uint32_t size = doc->geometry.sectorSize;
        const size_t sectors = (size_t{root->miniSize} + size - 1) / size;
        ok = followChain(fatOf(*root), root->miniStart, sectors, &doc->miniStream.chain) !=
             ChainStop::kNoMemory;
    }
    if (!ok) {
        releaseDocument(*root);
        releaseCopy(handle);
        return 0;
    }
    return handle;
}

uintptr_t openSubStorage(const QELSTREAM &parent, const char *name) {
    const uintptr_t handle = copyHandle(parent);
    QELSTREAM *s = io::lockStream(handle);
    if (s == nullptr)
        return 0;
    s->ownsTables = 0;
    s->isStream = 0;
    if (docFindEntry(handle, name, kTypeStorage) != kFound) {
        failBecause(StorageReason::kNoStorageNamed, name != nullptr ? name : "(null)");
        releaseCopy(handle);
        return 0;
    }
    return handle;
}

uintptr_t openStorage(uintptr_t parent, const char *name, SectorSizes accepted) {
    kv::ReasonScope scope;
    QELSTREAM *p = io::lockStream(parent);
    // A stream's inner handle holds no storage; a document being created has
    // no directory in the container yet.
    const DocumentKind kind = p != nullptr ? documentKindOf(*p) : DocumentKind::kNone;
    const bool fromStorage = p != nullptr && isOpenedStorage(*p);
    if (p == nullptr || isInnerStream(*p) || (kind != DocumentKind::kNone && !fromStorage)) {
        failBecause(StorageReason::kNeitherContainerNorStorage);
        return 0;
    }
    const uintptr_t result =
        fromStorage ? openSubStorage(*p, name) : openRoot(parent, *p, name, accepted);
    return scope.handle(result);
}

} // namespace

} // namespace kv::storage

extern "C" uintptr_t qelOpenStorage(uintptr_t parent, const char *name) {
    using namespace kv::storage;
    return openStorage(parent, name, SectorSizes::kSmallOnly);
}

extern "C" uintptr_t qelOpenStorageV4(uintptr_t parent, const char *name) {
    using namespace kv::storage;
    return openStorage(parent, name, SectorSizes::kSmallAndLarge);
}
