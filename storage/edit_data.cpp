// Sectors and mini sectors of an edited document, and the data of its
// streams: allocation over the committed and the new tables, writing a
// stream's data as it is put, reading it back.
#include "port/last_reason.h"
#include "port/write_all.h"
#include "storage/allocator.h"
#include "storage/edit_document.h"
#include "storage/header.h"
#include "storage/reasons.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kv::storage {
namespace {

bool freeIn(const EditArray<uint32_t> &table, uint32_t s) {
    return s >= table.size() || table[s] == kFreeSect;
}

// Makes table cover entry s (new entries free) and notes s in handedOut;
// false when memory ran out, nothing in use changed.
bool makeRoom(EditArray<uint32_t> &table, uint32_t s, EditArray<uint32_t> &handedOut) {
    // A table growing at its end grows by doubling: one entry at a time,
    // a document written fresh (compact) copied the whole table per sector.
    return (s < table.size() ||
            (table.makeRoom(s + 1 - table.size()) && table.resize(s + 1, kFreeSect))) &&
           handedOut.push_back(s);
}

// Version 3 documents end below 2 GB.
constexpr uint64_t kSmallSectorLimit = 0x7FFFFFFF;

// Frees the chain from start in table (a loop or a link outside it ends
// the walk), lowering the first free entry a search starts from: the
// allocator's walk, on the editor's table.
void freeChain(EditArray<uint32_t> &table, uint32_t &lowestFree, uint32_t start) {
    freeChainIn(table.data(), table.size(), &lowestFree, start);
}

} // namespace

uint32_t allocateSector(EditDocument &doc) {
    uint32_t s = doc.lowestFree;
    while (!(freeIn(doc.fat, s) && freeIn(doc.committed, s)))
        ++s;
    if (s >= kMostSectors ||
        (doc.sectorShift == kSectorShift &&
         doc.geometry.offset(s) + doc.geometry.sectorSize > kSmallSectorLimit)) {
        failBecause(StorageReason::kVersion3Past2GB);
        return kFreeSect;
    }
    if (!makeRoom(doc.fat, s, doc.toZero))
        return kFreeSect;
    doc.lowestFree = s + 1;
    doc.fat[s] = kEndOfChain;
    return s;
}

void freeSectorChain(EditDocument &doc, uint32_t start) {
    freeChain(doc.fat, doc.lowestFree, start);
}

uint32_t allocateMiniSector(EditDocument &doc) {
    uint32_t m = doc.lowestFreeMini;
    while (!(freeIn(doc.miniFat, m) && freeIn(doc.committedMini, m)))
        ++m;
    const uint32_t perSector = doc.geometry.sectorSize / kMiniSectorSize;
    while (doc.miniStream.size() <= m / perSector) {
        uint32_t s = allocateSector(doc);
        if (s == kFreeSect)
            return kFreeSect;
        if (!doc.miniStream.push_back(s)) {
            doc.fat[s] = kFreeSect;
            return kFreeSect;
        }
        if (doc.miniStream.size() > 1)
            doc.fat[doc.miniStream[doc.miniStream.size() - 2]] = s;
    }
    if (!makeRoom(doc.miniFat, m, doc.miniToZero))
        return kFreeSect;
    doc.lowestFreeMini = m + 1;
    doc.miniFat[m] = kEndOfChain;
    return m;
}

void freeMiniChain(EditDocument &doc, uint32_t start) {
    freeChain(doc.miniFat, doc.lowestFreeMini, start);
}

uint64_t miniSectorOffset(const EditDocument &doc, uint32_t mini) {
    const uint32_t perSector = doc.geometry.sectorSize / kMiniSectorSize;
    if (mini / perSector >= doc.miniStream.size())
        return UINT64_MAX;
    return doc.geometry.offset(doc.miniStream[mini / perSector]) +
           uint64_t{mini % perSector} * kMiniSectorSize;
}

bool writeAt(EditDocument &doc, const void *bytes, size_t count, uint64_t offset) {
    ssize_t last = 0;
    const bool whole = kv::transferAll(
        [&](uint8_t *p, size_t n) {
            last = doc.io.write(doc.io.context, doc.fd, p, n, static_cast<off_t>(offset));
            offset += last > 0 ? static_cast<uint64_t>(last) : 0;
            return last;
        },
        static_cast<uint8_t *>(const_cast<void *>(bytes)), count);
    if (!whole) {
        const int error = last < 0 ? errno : EIO;
        failBecauseErrno(StorageReason::kNotWritten, error, strerror(error));
    }
    return whole;
}

void releaseStreamData(EditDocument &doc, EditEntry &entry) {
    if (entry.type == kTypeStream && entry.size > 0) {
        if (entry.size < kMiniStreamCutoff)
            freeMiniChain(doc, entry.start);
        else
            freeSectorChain(doc, entry.start);
    }
    entry.start = kEndOfChain;
    entry.size = 0;
}

namespace {

// Fills buffer with exactly count bytes from source, zeros after its end.
bool fill(EditSource source, void *context, uint8_t *buffer, size_t count) {
    size_t have = 0;
    while (have < count) {
        int64_t n = source(context, buffer + have, static_cast<uint32_t>(count - have));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
    }
    memset(buffer + have, 0, count - have);
    return true;
}

bool sourceFailed() {
    return failBecauseErrno(StorageReason::kNewDataUnreadable, errno);
}

bool writeSmall(EditDocument &doc, EditEntry &e, uint64_t size, EditSource source, void *ctx) {
    uint8_t piece[kMiniSectorSize];
    uint32_t last = kEndOfChain;
    for (uint64_t done = 0; done < size; done += kMiniSectorSize) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kMiniSectorSize, size - done));
        if (!fill(source, ctx, piece, n))
            return sourceFailed();
        memset(piece + n, 0, sizeof piece - n);
        uint32_t m = allocateMiniSector(doc);
        if (m == kFreeSect || !writeAt(doc, piece, sizeof piece, miniSectorOffset(doc, m)))
            return false;
        if (last == kEndOfChain)
            e.start = m;
        else
            doc.miniFat[last] = m;
        last = m;
    }
    return true;
}

// Regular data is taken from the source up to 1 MB at a time (a source
// reading a stream reads runs of sectors at once) and goes out in runs of
// consecutive sectors.
bool writeRegular(EditDocument &doc, EditEntry &e, uint64_t size, EditSource source, void *ctx) {
    const uint32_t sectorSize = doc.geometry.sectorSize;
    const size_t chunkSectors = (1u << 20) / sectorSize;
    EditArray<uint8_t> chunk;
    if (!chunk.resize(chunkSectors * sectorSize))
        return false;
    uint32_t last = kEndOfChain;
    for (uint64_t done = 0; done < size;) {
        const auto bytes = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
        const size_t sectors = (bytes + sectorSize - 1) / sectorSize;
        if (!fill(source, ctx, chunk.data(), bytes))
            return sourceFailed();
        memset(chunk.data() + bytes, 0, sectors * sectorSize - bytes);
        uint32_t runStart = 0, runLength = 0;
        size_t runFrom = 0;
        auto flush = [&] {
            return runLength == 0 ||
                   writeAt(doc, chunk.data() + runFrom * sectorSize, size_t{runLength} * sectorSize,
                           doc.geometry.offset(runStart));
        };
        for (size_t i = 0; i < sectors; ++i) {
            const uint32_t s = allocateSector(doc);
            if (s == kFreeSect)
                return false;
            if (last == kEndOfChain)
                e.start = s;
            else
                doc.fat[last] = s;
            last = s;
            if (runLength > 0 && s != runStart + runLength) {
                if (!flush())
                    return false;
                runLength = 0;
            }
            if (runLength == 0) {
                runStart = s;
                runFrom = i;
            }
            ++runLength;
        }
        if (!flush())
            return false;
        done += bytes;
    }
    return true;
}

} // namespace

bool writeStreamData(EditDocument &doc, uint32_t entry, uint64_t size, EditSource source,
                     void *context) {
    // The new data goes beside the old (a resize reads the old as it writes).
    EditEntry fresh;
    fresh.type = kTypeStream;
    fresh.size = size;
    bool ok = size < kMiniStreamCutoff ? writeSmall(doc, fresh, size, source, context)
                                       : writeRegular(doc, fresh, size, source, context);
    if (!ok) { // what was written stays unreachable from the next commit
        releaseStreamData(doc, fresh);
        return false;
    }
    releaseStreamData(doc, doc.entries[entry]);
    doc.entries[entry].start = fresh.start;
    doc.entries[entry].size = size;
    return true;
}

int64_t EditCursor::read(void *bytes, uint32_t count) {
    const EditEntry &e = doc->entries[entry];
    const bool small = e.size < kMiniStreamCutoff;
    const uint32_t unit = small ? kMiniSectorSize : doc->geometry.sectorSize;
    const auto &table = small ? doc->miniFat : doc->fat;
    auto offsetOf = [&](uint32_t s) {
        return small ? miniSectorOffset(*doc, s) : doc->geometry.offset(s);
    };
    if (position == 0)
        sector = e.start;
    const uint64_t wanted = std::min<uint64_t>(count, e.size - position);
    if (wanted == 0)
        return 0;
    if (sector >= table.size() || steps > table.size())
        return -1;
    const uint64_t at = offsetOf(sector);
    if (at == UINT64_MAX)
        return -1;
    // To the end of this sector, then on through the sectors that follow it
    // in the file as well as in the chain: one read for a run of them.
    uint64_t n = std::min<uint64_t>(wanted, unit - position % unit);
    uint32_t last = sector;
    uint64_t lastSteps = steps;
    while (n < wanted && lastSteps < table.size()) {
        const uint32_t next = table[last];
        if (next >= table.size() || offsetOf(next) != offsetOf(last) + unit)
            break;
        last = next;
        ++lastSteps;
        n += std::min<uint64_t>(unit, wanted - n);
    }
    if (!readAt(*doc, bytes, static_cast<size_t>(n), at + position % unit))
        return -1;
    position += n;
    sector = last;
    steps = lastSteps;
    if (position % unit == 0) {
        sector = table[sector];
        ++steps;
    }
    return static_cast<int64_t>(n);
}

int64_t cursorSource(void *context, void *bytes, uint32_t count) {
    return static_cast<EditCursor *>(context)->read(bytes, count);
}

bool readStreamData(const EditDocument &doc, uint32_t entry, uint64_t limit,
                    bool (*sink)(void *context, const void *bytes, size_t count), void *context) {
    EditCursor cursor{&doc, entry};
    EditArray<uint8_t> buffer;
    if (!buffer.resize(1u << 16))
        return false;
    uint64_t left = std::min(doc.entries[entry].size, limit);
    while (left > 0) {
        int64_t n = cursor.read(buffer.data(),
                                static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), left)));
        if (n <= 0 || !sink(context, buffer.data(), static_cast<size_t>(n)))
            return false;
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace kv::storage
