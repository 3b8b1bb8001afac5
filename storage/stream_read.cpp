// docRead and docSeek: reading a stream of an opened document through the
// chain its inner handle followed once when it was opened.
//
// Reads index that array, so sequential reading costs one step per sector,
// and runs of consecutive sectors go to the container as one read.  A chain
// that ended early (damaged, looping) makes the stream read short; it never
// repeats data.
#include "storage/document.h"
#include "storage/reasons.h"

#include "port/last_reason.h"
#include "storage/stream.h"
#include "storage/writer.h"

#include <kuvet/storage.h>

namespace kv::storage {

namespace {

struct Reader {
    const ByteSource &container;
    SectorGeometry geometry;
    uint8_t *destination;
    uint64_t position; // in the stream
    uint32_t remaining;
    uint32_t total = 0;

    // Reads one piece at a file offset; false when it came back short.
    bool take(uint64_t offset, uint32_t piece) {
        const size_t got = readAt(container, offset, destination, piece);
        destination += got;
        position += got;
        remaining -= static_cast<uint32_t>(got);
        total += static_cast<uint32_t>(got);
        return got == piece;
    }
};

void readRegular(Reader &r, const SectorChain &chain) {
    const uint32_t size = r.geometry.sectorSize;
    while (r.remaining > 0) {
        const uint64_t index = r.position / size;
        if (index >= chain.count)
            return;
        const uint32_t inSector = static_cast<uint32_t>(r.position % size);
        uint64_t run = 1; // sectors that follow one another in the file
        while (index + run < chain.count && run * size - inSector < r.remaining &&
               chain.sectors[index + run] == chain.sectors[index] + run)
            ++run;
        const uint64_t room = run * size - inSector;
        const uint32_t piece = room < r.remaining ? static_cast<uint32_t>(room) : r.remaining;
        if (!r.take(r.geometry.offset(chain.sectors[index]) + inSector, piece))
            return;
    }
}

// File offset of byte m of the mini stream, or false when its sector is not
// in the mini stream's chain.
bool miniStreamOffset(SectorGeometry geometry, const SectorChain &miniStream, uint64_t m,
                      uint64_t *offset) {
    const uint64_t sector = m / geometry.sectorSize;
    if (sector >= miniStream.count)
        return false;
    *offset = geometry.offset(miniStream.sectors[sector]) + m % geometry.sectorSize;
    return true;
}

void readSmall(Reader &r, const SectorChain &chain, const SectorChain &miniStream) {
    while (r.remaining > 0) {
        const uint64_t index = r.position / kMiniSectorSize;
        uint64_t offset = 0;
        if (index >= chain.count ||
            !miniStreamOffset(r.geometry, miniStream,
                              uint64_t{chain.sectors[index]} * kMiniSectorSize +
                                  r.position % kMiniSectorSize,
                              &offset))
            return;
        const uint32_t room = kMiniSectorSize - static_cast<uint32_t>(r.position % kMiniSectorSize);
        uint32_t piece = room < r.remaining ? room : r.remaining;
        // Following mini sectors that lie right after this piece in the file
        // join it.
        for (uint64_t next = index + 1; piece < r.remaining && next < chain.count; ++next) {
            uint64_t at = 0;
            if (!miniStreamOffset(r.geometry, miniStream,
                                  uint64_t{chain.sectors[next]} * kMiniSectorSize, &at) ||
                at != offset + piece)
                break;
            const uint32_t more = r.remaining - piece;
            piece += more < kMiniSectorSize ? more : kMiniSectorSize;
        }
        if (!r.take(offset, piece))
            return;
    }
}

bool inChain(const SectorChain &chain, uint32_t sector) {
    for (size_t i = 0; i < chain.count; ++i)
        if (chain.sectors[i] == sector)
            return true;
    return false;
}

// Where a chain shorter than its stream's size stopped.
void explainChainStop(const QELSTREAM &s, const StreamChain &c) {
    const char *kind = c.small ? "MiniFAT" : "FAT";
    const Table table = c.small ? miniFatOf(s) : fatOf(s);
    if (c.small && table.count == 0) {
        failBecause(StorageReason::kNoMiniFat, c.name);
        return;
    }
    if (c.chain.count == 0) {
        failBecause(StorageReason::kChainStartsOutside, kind, c.name, s.streamStart, kind);
        return;
    }
    const uint32_t last = c.chain.sectors[c.chain.count - 1];
    const uint32_t next = table.entries[last];
    if (inChain(c.chain, next))
        failBecause(StorageReason::kChainLoops, kind, c.name, next);
    else if (next == kEndOfChain)
        failBecause(StorageReason::kChainEndsEarly, kind, c.name, c.chain.count,
                    static_cast<unsigned long long>(c.needed));
    else
        failBecause(StorageReason::kChainLeaves, kind, c.name, kind, last, next);
}

} // namespace

void explainShortRead(const QELSTREAM &s, const StreamChain &c, uint64_t position) {
    const uint32_t unit = c.small ? kMiniSectorSize : documentOf(s)->geometry.sectorSize;
    if (c.chain.count < c.needed && position / unit >= c.chain.count) {
        explainChainStop(s, c);
        return;
    }
    failBecause(c.small ? StorageReason::kMiniSectorBeyond : StorageReason::kSectorBeyond, c.name,
                static_cast<unsigned long long>(position));
}

} // namespace kv::storage

namespace kv::storage {

namespace {

// A stream larger than the interface's calls reach, read to that limit.
void explainInterfaceLimit(const StreamChain &c) {
    failBecause(StorageReason::kInterfaceLimit, c.name, static_cast<unsigned long long>(c.size),
                static_cast<unsigned long long>(kInterfaceLimit));
}

// The position a seek asks for, within [0, end]; false for an unknown origin.
bool seekTarget(int64_t offset, int32_t origin, int64_t here, int64_t end, int64_t *target) {
    switch (origin) {
    case QEL_SEEK_SET:
        *target = offset;
        break;
    case QEL_SEEK_CUR:
        *target = here + offset;
        break;
    case QEL_SEEK_END: // a positive offset counts back from the end
        *target = end - offset;
        break;
    default:
        return false;
    }
    *target = *target < 0 ? 0 : *target > end ? end : *target;
    return true;
}

// The inner handle of a stream's callback handle, or null.
QELSTREAM *innerStreamOf(uintptr_t stream) {
    return isDocumentStream(stream) ? io::lockStream(innerHandleOf(stream)) : nullptr;
}

// The 64-bit position and size of a stream opened to be read whole
// (qelOpenEntry64), or of one being created.
struct WholePosition {
    uint64_t *position;
    uint64_t size;
};

bool wholePositionOf(uintptr_t stream, WholePosition *out) {
    QELSTREAM *inner = innerStreamOf(stream);
    if (inner == nullptr)
        return false;
    if (documentKindOf(*inner) == DocumentKind::kRead && inner->docChain != nullptr) {
        auto *chain = static_cast<StreamChain *>(inner->docChain);
        *out = WholePosition{&chain->position, readableSize(*chain)};
        return true;
    }
    if (isCreatedStream(*inner) && !documentOf(*inner)->handles.committed) {
        PendingData *pending = pendingOf(*inner);
        *out = WholePosition{&pending->position, pending->size};
        return true;
    }
    return false;
}

} // namespace

} // namespace kv::storage

extern "C" int32_t docRead(uintptr_t handle, void *destination, uint32_t count) {
    using namespace kv::storage;
    kv::ReasonScope scope;
    QELSTREAM *s = kv::io::lockStream(handle);
    if (s == nullptr || !isInnerStream(*s) || documentKindOf(*s) != DocumentKind::kRead)
        return -1;
    auto *chain = static_cast<StreamChain *>(s->docChain);
    if (chain == nullptr || destination == nullptr || count == 0)
        return 0;
    const uint64_t end = readableSize(*chain);
    if (chain->position >= end) {
        if (end < chain->size)
            explainInterfaceLimit(*chain);
        return 0;
    }
    const uint64_t left = end - chain->position;
    const uint32_t wanted = count < left ? count : static_cast<uint32_t>(left);
    Reader r{containerOf(*s), documentOf(*s)->geometry, static_cast<uint8_t *>(destination),
             chain->position, wanted};
    if (chain->small)
        readSmall(r, chain->chain, documentOf(*s)->miniStream.chain);
    else
        readRegular(r, chain->chain);
    chain->position = r.position;
    s->docPos = static_cast<int32_t>(r.position < kInterfaceLimit ? r.position : kInterfaceLimit);
    if (r.remaining > 0) // short of the stream's own size: damaged
        explainShortRead(*s, *chain, r.position);
    return static_cast<int32_t>(r.total);
}

extern "C" int32_t docSeek(uintptr_t handle, int32_t offset, int32_t origin) {
    using namespace kv::storage;
    QELSTREAM *s = kv::io::lockStream(handle);
    if (s == nullptr || !isInnerStream(*s))
        return -1;
    auto *chain = static_cast<StreamChain *>(s->docChain);
    int64_t target = 0;
    if (chain == nullptr) { // a stream being created: its size so far
        if (!isCreatedStream(*s))
            return -1;
        PendingData *pending = pendingOf(*s);
        if (!seekTarget(offset, origin, static_cast<int64_t>(pending->position),
                        static_cast<int64_t>(pending->size), &target) ||
            target > int64_t{kInterfaceLimit})
            return -1;
        pending->position = static_cast<uint64_t>(target);
        s->docPos = static_cast<int32_t>(target);
        return s->docPos;
    }
    // A position the result cannot hold is refused, and the stream stays.
    const auto end = static_cast<int64_t>(readableSize(*chain));
    if (!seekTarget(offset, origin, static_cast<int64_t>(chain->position), end, &target) ||
        target > int64_t{kInterfaceLimit})
        return -1;
    chain->position = static_cast<uint64_t>(target);
    s->docPos = static_cast<int32_t>(target);
    return s->docPos;
}

extern "C" int64_t qelSeekStream64(uintptr_t stream, int64_t offset, int32_t origin) {
    using namespace kv::storage;
    WholePosition p{};
    int64_t target = 0;
    if (!wholePositionOf(stream, &p) ||
        !seekTarget(offset, origin, static_cast<int64_t>(*p.position), static_cast<int64_t>(p.size),
                    &target))
        return -1;
    *p.position = static_cast<uint64_t>(target);
    return target;
}

extern "C" int64_t qelStreamSize64(uintptr_t stream) {
    using namespace kv::storage;
    QELSTREAM *inner = innerStreamOf(stream);
    if (inner == nullptr)
        return -1;
    if (documentKindOf(*inner) == DocumentKind::kRead && inner->docChain != nullptr)
        return static_cast<int64_t>(static_cast<const StreamChain *>(inner->docChain)->size);
    return isCreatedStream(*inner) ? static_cast<int64_t>(pendingOf(*inner)->size) : -1;
}
