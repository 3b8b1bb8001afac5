// qelOpenStorage: the root storage of a document from its container, or a
// storage by name inside an opened storage.
#include "storage/document.h"
#include "storage/header.h"
#include "storage/tables.h"

#include <kuvet/memory.h>
#include <kuvet/storage.h>

namespace kuvet::storage {

namespace {

// Reads and checks the header, and bounds its counts by the file, before
// anything is sized from them.
bool readHeader(const ByteSource &container, SectorSizes accepted, DOCHEADER *header,
                uint64_t *fileSectors) {
    uint8_t raw[kHeaderRecordSize];
    if (readAt(container, 0, raw, sizeof raw) != sizeof raw)
        return false;
    decodeHeader(raw, header);
    if (checkHeaderFormat(*header, accepted) != HeaderCheck::kOk)
        return false;
    *fileSectors = fileSectorCount(container.length, geometryOf(header->wSectorShift));
    return checkHeaderCounts(*header, *fileSectors) == HeaderCheck::kOk;
}

// The DIFAT is needed only to find the FAT sectors: it is freed once the
// FAT is in.  The MiniFAT may be missing; the FAT may not.
bool loadTables(const ByteSource &container, DOCSTATE *doc, QELSTREAM *root) {
    const DOCHEADER &h = doc->header;
    const SectorGeometry g = doc->geometry;
    uint32_t *difat = docLoadDifat(container, g, h, doc->fileSectors);
    uint32_t *fat =
        difat != nullptr ? docLoadFat(container, g, difat, h.dwFatSectorCount) : nullptr;
    qelPtrGlobalFree(difat);
    if (fat == nullptr || (root->fatTable = newTableCell(fat)) == nullptr) {
        qelPtrGlobalFree(fat);
        return false;
    }
    // Without memory for a table the document would read short, as if
    // damaged: the open fails instead.
    bool outOfMemory = false;
    uint32_t *miniFat = docLoadMiniFat(container, g, tableOf(fat), h.dwFirstMiniFatSector,
                                       h.dwMiniFatSectorCount, &outOfMemory);
    if (outOfMemory) {
        qelPtrGlobalFree(miniFat);
        return false;
    }
    if (miniFat != nullptr && (root->miniFatTable = newTableCell(miniFat)) == nullptr) {
        qelPtrGlobalFree(miniFat);
        return false;
    }
    // The directory's chain, once: a loop or a link outside the FAT ends it.
    if (followChain(tableOf(fat), h.dwFirstDirSector, SIZE_MAX, &doc->directory) ==
        ChainStop::kNoMemory)
        return false;
    return doc->directory.count > 0;
}

uintptr_t openRoot(uintptr_t container, const QELSTREAM &parent, const char *name,
                   SectorSizes accepted) {
    const ByteSource source = handleSource(container, containerLength(container));
    DOCHEADER header;
    uint64_t fileSectors = 0;
    if (!readHeader(source, accepted, &header, &fileSectors))
        return 0;
    const uintptr_t handle = copyHandle(parent);
    QELSTREAM *root = io::lockStream(handle);
    if (root == nullptr)
        return 0;
    auto *doc = static_cast<DOCSTATE *>(qelPtrGlobalAlloc(sizeof(DOCSTATE)));
    root->docHeader = doc;
    // The DIFAT is freed once the FAT is in: no handle holds a DIFAT list.
    root->fatTable = root->miniFatTable = root->difatList = nullptr;
    root->ownsTables = 1;
    root->isStream = 0;
    root->searchStart = 0;
    bool ok = doc != nullptr;
    if (ok) {
        doc->header = header;
        doc->geometry = geometryOf(header.wSectorShift);
        doc->length = source.length;
        doc->fileSectors = fileSectors;
        ok = loadTables(source, doc, root);
    }
    ok = ok && docFindEntry(handle, name, kTypeRoot) == kFound;
    if (ok) {
        // The mini stream's chain, once per document, as far as its size needs.
        const uint32_t size = doc->geometry.sectorSize;
        const size_t sectors = (size_t{root->miniSize} + size - 1) / size;
        ok = followChain(fatOf(*root), root->miniStart, sectors, &doc->miniStream) !=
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
        releaseCopy(handle);
        return 0;
    }
    return handle;
}

uintptr_t openStorage(uintptr_t parent, const char *name, SectorSizes accepted) {
    QELSTREAM *p = io::lockStream(parent);
    // A stream's inner handle holds no storage; a document being created has
    // no directory in the container yet.
    if (p == nullptr || isInnerStream(*p) || p->dirEntries != nullptr)
        return 0;
    const bool fromStorage = isOpenedStorage(*p);
    if (!fromStorage && p->fatTable != nullptr)
        return 0;
    const int32_t redirect = p->docRedirect;
    p->docRedirect = 0; // the reads below go to the raw container
    const uintptr_t result =
        fromStorage ? openSubStorage(*p, name) : openRoot(parent, *p, name, accepted);
    p->docRedirect = redirect;
    return result;
}

} // namespace

} // namespace kuvet::storage

extern "C" uintptr_t qelOpenStorage(uintptr_t parent, const char *name) {
    using namespace kuvet::storage;
    return openStorage(parent, name, SectorSizes::kSmallOnly);
}

extern "C" uintptr_t qelOpenStorageV4(uintptr_t parent, const char *name) {
    using namespace kuvet::storage;
    return openStorage(parent, name, SectorSizes::kSmallAndLarge);
}
