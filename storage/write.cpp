// Writing a created stream: docWrite gathers the data in the stream's
// 4096-byte pending buffer; qelDocWriteToFAT appends pending bytes as
// regular sectors, qelDocWriteToMiniFAT as 64-byte mini sectors of the mini
// stream.
//
// The stream's last sector and the mini stream's last sector are kept, and
// the allocator hands out the lowest free entries, so appending never walks a chain from its
// start; the sectors and the values written are the same as if it did.
#include "storage/chain.h"
#include "storage/writer.h"

#include <kuvet/storage.h>

#include <cstring>

namespace kv::storage {

namespace {

// A created stream whose document can still take data.
QELSTREAM *writableStream(uintptr_t handle) {
    QELSTREAM *s = io::lockStream(handle);
    if (s == nullptr || !isCreatedStream(*s) || documentOf(*s)->handles.committed)
        return nullptr;
    return s;
}

void noteProgress(QELSTREAM *s) {
    DIRENTRY &entry = entryOf(*s);
    PendingData *pending = pendingOf(*s);
    const uint64_t pos = pending->position;
    if (pos > entrySize64(entry)) {
        entry.dwStreamSize = static_cast<uint32_t>(pos);
        putLe32(entry.abSizeHigh, static_cast<uint32_t>(pos >> 32));
    }
    if (pos > pending->size)
        pending->size = pos;
    // The record's position, for what reads it: the interface's calls
    // position no further than 2^31 - 1.
    s->docPos = static_cast<int32_t>(pos < uint64_t{io::kMaxPosition} ? pos : io::kMaxPosition);
    if (s->bufPos > s->bufEnd)
        s->bufEnd = s->bufPos;
}

// Bytes into the pending buffer at the position; a full buffer goes to the
// container.  Returns the bytes taken, or -1 when the flush failed.
int32_t writePending(uintptr_t handle, QELSTREAM *s, const uint8_t *source, uint32_t count) {
    PendingData *pending = pendingOf(*s);
    s->bufPos = static_cast<int32_t>(pending->position - pending->base);
    const uint32_t room = static_cast<uint32_t>(s->bufLast - s->bufPos);
    const uint32_t piece = count < room ? count : room;
    std::memcpy(pending->bytes + s->bufPos, source, piece);
    pending->position += piece;
    s->bufPos += static_cast<int32_t>(piece);
    noteProgress(s);
    if (s->bufPos == s->bufLast && qelDocWriteToFAT(handle) != static_cast<int32_t>(kPendingSize))
        return -1;
    return static_cast<int32_t>(piece);
}

bool inMiniSectors(const QELSTREAM &s) {
    return pendingOf(s)->lastMiniSector != kEndOfChain;
}

// Writes piece bytes over the stream's data at container offset (none when
// the chain ended first), flushed before and after so the file holds the
// bytes in order; the position moves on by them.
int32_t rewriteAt(QELSTREAM *s, bool found, uint64_t offset, const uint8_t *source,
                  uint32_t piece) {
    if (!found || !flushContainer(*s) ||
        !writeInContainer(*s, static_cast<int64_t>(offset), source, static_cast<int32_t>(piece)) ||
        !flushContainer(*s) || !placeAtEnd(*s))
        return -1;
    pendingOf(*s)->position += piece;
    noteProgress(s);
    return static_cast<int32_t>(piece);
}

// Bytes over data already in the stream's mini sectors, within one mini
// sector: the mini sector from the stream's MiniFAT chain, its place from
// the mini stream's chain.
int32_t rewriteMiniSector(QELSTREAM *s, const uint8_t *source, uint32_t count) {
    const auto pos = static_cast<uint32_t>(pendingOf(*s)->position); // below the cutoff
    const SectorGeometry g = documentOf(*s)->geometry;
    const uint32_t perSector = g.sectorSize / kMiniSectorSize;
    const Table miniFat = miniFatAllocation(*s).table();
    const Table fat = fatAllocation(*s).table();
    const uint32_t mini = chainSectorAt(miniFat, s->streamStart, pos / kMiniSectorSize);
    const uint32_t sector =
        mini == kEndOfChain ? kEndOfChain
                            : chainSectorAt(fat, rootEntryOf(*s).dwStartSector, mini / perSector);
    const uint32_t inMini = pos % kMiniSectorSize;
    const uint32_t room = kMiniSectorSize - inMini;
    const uint32_t piece = count < room ? count : room;
    const uint64_t offset = g.offset(sector) + (mini % perSector) * kMiniSectorSize + inMini;
    return rewriteAt(s, sector != kEndOfChain, offset, source, piece);
}

// Bytes over data already in the stream's sectors, within one sector.
int32_t rewriteSector(QELSTREAM *s, const uint8_t *source, uint32_t count) {
    if (inMiniSectors(*s))
        return rewriteMiniSector(s, source, count);
    PendingData *pending = pendingOf(*s);
    const uint64_t pos = pending->position;
    const uint32_t size = documentOf(*s)->geometry.sectorSize;
    const Table fat = fatAllocation(*s).table();
    const auto index = static_cast<uint32_t>(pos / size);
    const bool onward = pending->rewriteSector != kEndOfChain && pending->rewriteIndex <= index;
    const uint32_t sector =
        onward ? chainSectorAt(fat, pending->rewriteSector, index - pending->rewriteIndex)
               : chainSectorAt(fat, s->streamStart, index);
    pending->rewriteIndex = index;
    pending->rewriteSector = sector;
    const auto inSector = static_cast<uint32_t>(pos % size);
    const uint32_t room = size - inSector;
    const uint32_t piece = count < room ? count : room;
    return rewriteAt(s, sector != kEndOfChain, documentOf(*s)->geometry.offset(sector) + inSector,
                     source, piece);
}

// The first mini stream sector, or the next one, appended at the end.
bool appendMiniStreamSector(const QELSTREAM &s) {
    Document *w = documentOf(s);
    if (!chainSector(s, &rootEntryOf(s).dwStartSector, &w->miniStream.tail))
        return false;
    ++w->miniStream.sectors;
    return appendZeroSector(s);
}

// Appends sectors of the stream's data at the end of the container and
// chains them after the stream's last sector; false when they did not all
// go (the document is then marked failed).
bool appendStreamSectors(QELSTREAM *s, const uint8_t *data, uint32_t sectors) {
    Document *w = documentOf(*s);
    const AllocationTable fat = fatAllocation(*s);
    // The sectors are allocated before the data goes, so the FAT covers
    // them; in a created document they are the ones at its end, in order.
    const uint32_t end = endSector(*w);
    uint32_t first = kEndOfChain, last = kEndOfChain;
    for (uint32_t i = 0; i < sectors; ++i) {
        if (extendChain(fat, &first, &last) != end + i) {
            freeChain(fat, first);
            w->container.failed = 1;
            return false;
        }
    }
    const uint32_t bytes = sectors * w->geometry.sectorSize;
    if (!appendToContainer(*s, data, static_cast<int32_t>(bytes))) {
        freeChain(fat, first);
        return false;
    }
    PendingData *pending = pendingOf(*s);
    if (pending->lastSector == kEndOfChain) {
        entryOf(*s).dwStartSector = first;
        s->streamStart = first;
    } else {
        fat.entries()[pending->lastSector] = first;
    }
    pending->lastSector = last;
    return true;
}

// Bytes of the pending buffer past what was written since the last flush
// are left over from before it: the part of the last sector (or mini
// sector) they would fill goes out as zero bytes.
void zeroTail(QELSTREAM *s, uint32_t count, uint32_t unit) {
    const uint32_t written = s->bufEnd > 0 ? static_cast<uint32_t>(s->bufEnd) : 0;
    const uint32_t from = count > written ? count : written;
    const uint32_t to = (count + unit - 1) / unit * unit;
    if (from < to)
        std::memset(pendingOf(*s)->bytes + from, 0, to - from);
}

// Whole bursts written while nothing is pending go to the container
// without passing through the pending buffer, all at once: the same sectors
// and chain as burst after burst, with no copy on the way.
bool writeBurstsDirectly(QELSTREAM *s, const uint8_t *source, uint32_t bytes) {
    if (!appendStreamSectors(s, source, bytes / documentOf(*s)->geometry.sectorSize))
        return false;
    PendingData *pending = pendingOf(*s);
    pending->position += bytes;
    pending->base += bytes;
    s->bufPos = 0;
    s->bufEnd = 0;
    noteProgress(s);
    return true;
}

// Nothing is pending and the next write starts where it would go.
bool atPendingStart(const QELSTREAM &s) {
    const PendingData *pending = pendingOf(s);
    return pending->position == pending->base && s.bufPos == 0 && s.bufEnd <= 0;
}

} // namespace

} // namespace kv::storage

extern "C" int32_t docWrite(uintptr_t handle, const void *source, uint32_t count) {
    using namespace kv::storage;
    QELSTREAM *s = writableStream(handle);
    if (s == nullptr || (source == nullptr && count > 0))
        return -1;
    // A stream of 512-byte sectors stops at 2^31 - 1, as its document
    // does; one of 4096-byte sectors goes on as far as its document can.
    // A stream with data in mini sectors stays below the cutoff: it cannot
    // move to regular sectors, as the writer never reads back what it wrote.
    const uint64_t end = inMiniSectors(*s)                         ? uint64_t{kMiniStreamCutoff - 1}
                         : documentOf(*s)->geometry.sizeHighCounts ? UINT64_MAX
                                                                   : uint64_t{kv::io::kMaxPosition};
    const uint64_t position = pendingOf(*s)->position;
    const uint64_t room = position < end ? end - position : 0;
    if (count > room)
        count = room;
    const auto *bytes = static_cast<const uint8_t *>(source);
    uint32_t done = 0;
    while (done < count) {
        if (atPendingStart(*s) && count - done >= kPendingSize) {
            const uint32_t bursts = (count - done) / kPendingSize * kPendingSize;
            if (!writeBurstsDirectly(s, bytes + done, bursts))
                return 0;
            done += bursts;
            continue;
        }
        const int32_t piece = pendingOf(*s)->position >= pendingOf(*s)->base
                                  ? writePending(handle, s, bytes + done, count - done)
                                  : rewriteSector(s, bytes + done, count - done);
        if (piece < 0)
            return 0;
        done += static_cast<uint32_t>(piece);
    }
    return static_cast<int32_t>(done);
}

extern "C" int32_t qelDocWriteToFAT(uintptr_t handle) {
    using namespace kv::storage;
    QELSTREAM *s = writableStream(handle);
    // A stream in mini sectors stays there (docWrite keeps it small).
    if (s == nullptr || inMiniSectors(*s))
        return -1;
    const uint32_t count = s->bufPos > 0 ? static_cast<uint32_t>(s->bufPos) : 0;
    const uint32_t size = documentOf(*s)->geometry.sectorSize;
    const uint32_t sectors = (count + size - 1) / size;
    zeroTail(s, count, size);
    if (sectors > 0 && !appendStreamSectors(s, pendingOf(*s)->bytes, sectors))
        return 0;
    // Everything written since the last flush went out (the usual case),
    // so what is left in the buffer is never used again: it is only cleared
    // when written bytes stay behind, as they do not in a stream's own use.
    if (s->bufEnd > static_cast<int32_t>(count))
        std::memset(pendingOf(*s)->bytes, 0, kPendingSize);
    s->bufPos = 0;
    s->bufEnd = 0;
    pendingOf(*s)->base += uint64_t{sectors} * size;
    return static_cast<int32_t>(sectors * size);
}

extern "C" int32_t qelDocWriteToMiniFAT(uintptr_t handle) {
    using namespace kv::storage;
    QELSTREAM *s = writableStream(handle);
    if (s == nullptr)
        return -1;
    // A stream in regular sectors stays there; with nothing pending (one of
    // exactly 4096 bytes) there is nothing to move, and 0 bytes go.
    if (pendingOf(*s)->lastSector != kEndOfChain && s->bufPos > 0)
        return -1;
    Document *w = documentOf(*s);
    const uint32_t perSector = w->geometry.sectorSize / kMiniSectorSize;
    PendingData *pending = pendingOf(*s);
    DIRENTRY &root = rootEntryOf(*s);
    const AllocationTable miniFat = miniFatAllocation(*s);
    const bool ok = flushContainer(*s);
    const uint32_t count = s->bufPos > 0 ? static_cast<uint32_t>(s->bufPos) : 0;
    const uint32_t pieces = (count + kMiniSectorSize - 1) / kMiniSectorSize;
    zeroTail(s, count, kMiniSectorSize);
    uint32_t written = 0;
    // With nothing to write, the mini stream still gets its first sector
    // here, where the next small stream's data will go; the commit frees it
    // again if no data ever came (commit.cpp).
    if (ok && pieces == 0 && w->miniStream.sectors == 0 && !appendMiniStreamSector(*s))
        w->container.failed = 1;
    // New mini sectors go after those of earlier calls: the allocator hands
    // out the lowest free one, and a created document never frees any.
    uint32_t first = s->streamStart;
    uint32_t last = pending->lastMiniSector;
    for (uint32_t i = 0; ok && i < pieces;) {
        const uint32_t k = lowestFreeEntry(miniFat);
        if (k / perSector >= w->miniStream.sectors && !appendMiniStreamSector(*s))
            break;
        // The pieces that fall in this sector of the mini stream go at once.
        const uint32_t inSector = k % perSector;
        uint32_t run = perSector - inSector;
        if (run > pieces - i)
            run = pieces - i;
        if (!coverEntry(miniFat, k + run - 1))
            break;
        const auto offset = static_cast<int64_t>(w->geometry.offset(w->miniStream.tail) +
                                                 inSector * kMiniSectorSize);
        if (!writeInContainer(*s, offset, pending->bytes + i * kMiniSectorSize,
                              static_cast<int32_t>(run * kMiniSectorSize)))
            break;
        for (uint32_t j = 0; j < run; ++j, ++i) {
            extendChain(miniFat, &first, &last);
            root.dwStreamSize += kMiniSectorSize;
            written += kMiniSectorSize;
        }
    }
    if (written > 0 && pending->lastMiniSector == kEndOfChain) {
        entryOf(*s).dwStartSector = first;
        s->streamStart = first;
    }
    pending->lastMiniSector = last;
    std::memset(pending->bytes, 0, sizeof pending->bytes);
    // What went out is in the stream's mini sectors now; later writes before
    // their end rewrite them, and pending bytes start after them.
    pending->base += written;
    s->bufPos = 0;
    s->bufEnd = 0;
    if (written < pieces * kMiniSectorSize)
        w->container.failed = 1;
    flushContainer(*s);
    placeAtEnd(*s);
    return static_cast<int32_t>(written);
}
