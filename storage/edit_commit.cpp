// The shadow commit of an edited document.  Stream data is already in
// sectors the committed version does not use; the commit writes the
// directory, the MiniFAT, the FAT and the DIFAT the same way, syncs, writes
// the header sector (the one write that switches versions), syncs, zeroes
// what the new version freed, drops free sectors at the file's end and
// syncs again.  A crash before the header leaves the old document whole,
// one after it the new one.
#include "port/last_reason.h"
#include "storage/edit_document.h"
#include "storage/name_order.h"
#include "storage/reasons.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::storage {
namespace {

struct Layout {
    EditArray<uint32_t> order;  // model entry numbers in directory order
    EditArray<uint32_t> number; // model entry number -> directory entry number
    EditArray<uint32_t> left, right, child;
};

// The balanced tree of sorted members lo..hi-1; returns its root.
uint32_t buildTree(Layout &l, const EditArray<uint32_t> &sorted, size_t lo, size_t hi) {
    if (lo >= hi)
        return kNoEntry;
    size_t mid = lo + (hi - lo) / 2;
    uint32_t e = sorted[mid];
    l.left[e] = buildTree(l, sorted, lo, mid);
    l.right[e] = buildTree(l, sorted, mid + 1, hi);
    return e;
}

// Numbers the live entries (parents before children) and rebuilds every
// storage's sibling tree balanced from its members in the writer's order;
// false when memory ran out.
bool layOut(const EditDocument &doc, Layout &l) {
    size_t n = doc.entries.size();
    EditArray<uint32_t> pending, sorted;
    if (!l.number.assign(n, kNoEntry) || !l.left.assign(n, kNoEntry) ||
        !l.right.assign(n, kNoEntry) || !l.child.assign(n, kNoEntry) || !pending.push_back(0))
        return false;
    while (!pending.empty()) {
        uint32_t e = pending.back();
        pending.pop_back();
        l.number[e] = static_cast<uint32_t>(l.order.size());
        if (!l.order.push_back(e) || !sorted.copyFrom(doc.entries[e].children))
            return false;
        std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
            const auto &x = doc.entries[a].name, &y = doc.entries[b].name;
            return treeOrder(x.data(), x.size(), y.data(), y.size()) < 0;
        });
        l.child[e] = buildTree(l, sorted, 0, sorted.size());
        for (size_t i = sorted.size(); i > 0; --i)
            if (!pending.push_back(sorted[i - 1]))
                return false;
    }
    return true;
}

uint32_t linkOf(const Layout &l, uint32_t e) {
    return e == kNoEntry ? kNoEntry : l.number[e];
}

void encodeEntry(const EditDocument &doc, const Layout &l, uint32_t e, uint8_t *raw) {
    const EditEntry &entry = doc.entries[e];
    memset(raw, 0, kDirEntrySize);
    for (size_t i = 0; i < entry.name.size(); ++i)
        putLe16(raw + 2 * i, entry.name[i]);
    putLe16(raw + 64, static_cast<uint16_t>((entry.name.size() + 1) * 2));
    raw[66] = entry.type;
    raw[67] = 1; // black, as the creating writer colours every entry
    putLe32(raw + 68, linkOf(l, l.left[e]));
    putLe32(raw + 72, linkOf(l, l.right[e]));
    putLe32(raw + 76, linkOf(l, l.child[e]));
    memcpy(raw + 80, entry.meta.classId, 16);
    putLe32(raw + 96, entry.meta.stateBits);
    putLe32(raw + 100, static_cast<uint32_t>(entry.meta.creationTime));
    putLe32(raw + 104, static_cast<uint32_t>(entry.meta.creationTime >> 32));
    putLe32(raw + 108, static_cast<uint32_t>(entry.meta.modifiedTime));
    putLe32(raw + 112, static_cast<uint32_t>(entry.meta.modifiedTime >> 32));
    bool data = entry.type == kTypeStream || entry.type == kTypeRoot;
    putLe32(raw + 116, data ? entry.start : 0);
    putLe32(raw + 120, data ? static_cast<uint32_t>(entry.size) : 0);
    putLe32(raw + 124, data ? static_cast<uint32_t>(entry.size >> 32) : 0);
}

// Writes `bytes` into newly allocated sectors chained in the new FAT; the
// chain's sectors go to *chain.
bool writeChained(EditDocument &doc, const EditArray<uint8_t> &bytes, EditArray<uint32_t> *chain) {
    const uint32_t size = doc.geometry.sectorSize;
    for (size_t off = 0; off < bytes.size(); off += size) {
        uint32_t s = allocateSector(doc);
        if (s == kFreeSect)
            return false;
        if (!chain->empty())
            doc.fat[chain->back()] = s;
        if (!chain->push_back(s))
            return false;
        if (!writeAt(doc, bytes.data() + off, size, doc.geometry.offset(s)))
            return false;
    }
    return true;
}

uint32_t highestUsed(const EditArray<uint32_t> &table) {
    uint32_t n = static_cast<uint32_t>(table.size());
    while (n > 0 && table[n - 1] == kFreeSect)
        --n;
    return n;
}

// The mini stream keeps only the sectors its last used mini sector needs:
// 7-Zip refuses a chain longer than the root's size says.
void trimMiniStream(EditDocument &doc) {
    uint32_t used = highestUsed(doc.miniFat);
    doc.miniFat.resize(used);
    const uint32_t perSector = doc.geometry.sectorSize / kMiniSectorSize;
    size_t keep = (used + perSector - 1) / perSector;
    for (size_t i = keep; i < doc.miniStream.size(); ++i)
        doc.fat[doc.miniStream[i]] = kFreeSect;
    doc.miniStream.resize(keep);
    if (keep > 0)
        doc.fat[doc.miniStream.back()] = kEndOfChain;
    EditEntry &root = doc.entries[0];
    root.start = keep > 0 ? doc.miniStream.front() : kEndOfChain;
    root.size = uint64_t{used} * kMiniSectorSize;
}

bool tableBytes(const EditArray<uint32_t> &table, size_t sectors, uint32_t sectorSize,
                EditArray<uint8_t> *bytes) {
    if (!bytes->assign(sectors * sectorSize, 0xFF))
        return false;
    for (size_t i = 0; i < table.size() && 4 * i < bytes->size(); ++i)
        putLe32(bytes->data() + 4 * i, table[i]);
    return true;
}

struct TableSectors {
    EditArray<uint32_t> directory, miniFat, fat, difat;
    EditArray<size_t> written; // the FAT sectors (by position) that are new
};

// True when FAT sector i of the new table holds what the committed one does.
bool fatSectorUnchanged(const EditDocument &doc, size_t i) {
    const size_t perSector = doc.geometry.entriesPerSector();
    for (size_t k = i * perSector; k < (i + 1) * perSector; ++k) {
        uint32_t now = k < doc.fat.size() ? doc.fat[k] : kFreeSect;
        uint32_t was = k < doc.committed.size() ? doc.committed[k] : kFreeSect;
        if (now != was)
            return false;
    }
    return true;
}

// Lays out the FAT: a committed FAT sector whose entries did not change
// stays where it is (a large document's FAT is mostly such sectors), one
// that did moves to a new sector, and sectors are added until the FAT
// covers every sector in use, its own and the DIFAT's included.  Moving a
// sector changes two entries, so this goes on until nothing changes.
// t.written gets the FAT sectors to write.
bool placeFat(EditDocument &doc, TableSectors &t) {
    const uint32_t perSector = doc.geometry.entriesPerSector();
    EditArray<uint8_t> fresh;
    if (!t.fat.copyFrom(doc.fatSectors) || !fresh.resize(t.fat.size(), 0))
        return false;
    for (bool changed = true; changed;) {
        changed = false;
        uint32_t used = highestUsed(doc.fat);
        size_t needFat = (used + perSector - 1) / perSector;
        size_t needDifat = needFat > kHeaderDifatEntries
                               ? (needFat - kHeaderDifatEntries + perSector - 2) / (perSector - 1)
                               : 0;
        if (t.fat.size() < needFat || t.difat.size() < needDifat) {
            bool fat = t.fat.size() < needFat;
            uint32_t s = allocateSector(doc);
            if (s == kFreeSect)
                return false;
            doc.fat[s] = fat ? kFatSect : kDifatSect;
            if (!(fat ? t.fat : t.difat).push_back(s) || (fat && !fresh.push_back(1)))
                return false;
            changed = true;
            continue;
        }
        for (size_t i = 0; i < t.fat.size(); ++i) {
            if (fresh[i] || fatSectorUnchanged(doc, i))
                continue;
            uint32_t s = allocateSector(doc);
            if (s == kFreeSect)
                return false;
            doc.fat[s] = kFatSect;
            doc.fat[t.fat[i]] = kFreeSect;
            t.fat[i] = s;
            fresh[i] = true;
            changed = true;
        }
    }
    for (size_t i = 0; i < t.fat.size(); ++i)
        if (fresh[i] && !t.written.push_back(i))
            return false;
    return true;
}

bool writeFatAndDifat(EditDocument &doc, const TableSectors &t) {
    const uint32_t size = doc.geometry.sectorSize, perSector = doc.geometry.entriesPerSector();
    EditArray<uint8_t> fat;
    if (!tableBytes(doc.fat, t.fat.size(), size, &fat))
        return false;
    for (size_t i : t.written)
        if (!writeAt(doc, fat.data() + i * size, size, doc.geometry.offset(t.fat[i])))
            return false;
    uint8_t sector[kLargestSectorSize];
    size_t listed = kHeaderDifatEntries;
    for (size_t j = 0; j < t.difat.size(); ++j) {
        memset(sector, 0xFF, size);
        for (uint32_t i = 0; i + 1 < perSector && listed < t.fat.size(); ++i, ++listed)
            putLe32(sector + 4 * i, t.fat[listed]);
        putLe32(sector + size - 4, j + 1 < t.difat.size() ? t.difat[j + 1] : kEndOfChain);
        if (!writeAt(doc, sector, size, doc.geometry.offset(t.difat[j])))
            return false;
    }
    return true;
}

void fillHeader(EditDocument &doc, const TableSectors &t, uint8_t *header) {
    memcpy(header, doc.header, kHeaderSize);
    bool large = doc.sectorShift == kLargeSectorShift;
    putLe32(header + 40, large ? static_cast<uint32_t>(t.directory.size()) : 0);
    putLe32(header + 44, static_cast<uint32_t>(t.fat.size()));
    putLe32(header + 48, t.directory.front());
    putLe32(header + 60, t.miniFat.empty() ? kEndOfChain : t.miniFat.front());
    putLe32(header + 64, static_cast<uint32_t>(t.miniFat.size()));
    putLe32(header + 68, t.difat.empty() ? kEndOfChain : t.difat.front());
    putLe32(header + 72, static_cast<uint32_t>(t.difat.size()));
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        putLe32(header + 76 + 4 * i, i < t.fat.size() ? t.fat[i] : kFreeSect);
}

bool sync(EditDocument &doc) {
    if (doc.io.sync(doc.io.context, doc.fd) == 0)
        return true;
    return failBecauseErrno(StorageReason::kNotWrittenToDisk, errno, strerror(errno));
}

bool zeroSector(EditDocument &doc, uint32_t s) {
    return writeAt(doc, kZeroSector, doc.geometry.sectorSize, doc.geometry.offset(s));
}

bool zeroMiniSector(EditDocument &doc, uint32_t m) {
    uint64_t at = miniSectorOffset(doc, m);
    return at == UINT64_MAX || writeAt(doc, kZeroSector, kMiniSectorSize, at);
}

// After the header: zeroes every sector and mini sector that is free in
// the new version (deleted content must not stay readable): those the
// committed version used, and those handed out since.  Cuts free sectors
// off the file's end.  Allocates nothing, so the header's switch is never
// followed by a failure for memory.
bool zeroFreed(EditDocument &doc, uint32_t used) {
    for (uint32_t s = 0; s < used && s < doc.committed.size(); ++s)
        if (doc.committed[s] != kFreeSect && doc.fat[s] == kFreeSect && !zeroSector(doc, s))
            return false;
    std::sort(doc.toZero.begin(), doc.toZero.end());
    doc.toZero.eraseFrom(std::unique(doc.toZero.begin(), doc.toZero.end()));
    for (uint32_t s : doc.toZero)
        if (s < used && doc.fat[s] == kFreeSect &&
            (s >= doc.committed.size() || doc.committed[s] == kFreeSect) && !zeroSector(doc, s))
            return false;
    auto freeNow = [&](uint32_t m) {
        return m >= doc.miniFat.size() || doc.miniFat[m] == kFreeSect;
    };
    for (uint32_t m = 0; m < doc.committedMini.size(); ++m)
        if (doc.committedMini[m] != kFreeSect && freeNow(m) && !zeroMiniSector(doc, m))
            return false;
    for (uint32_t m : doc.miniToZero)
        if (freeNow(m) && (m >= doc.committedMini.size() || doc.committedMini[m] == kFreeSect) &&
            !zeroMiniSector(doc, m))
            return false;
    // Sectors put and freed again before this commit may lie past the end.
    uint64_t length = doc.geometry.offset(used);
    struct stat st;
    if (fstat(doc.fd, &st) != 0 || (static_cast<uint64_t>(st.st_size) > length &&
                                    ftruncate(doc.fd, static_cast<off_t>(length)) != 0))
        return false;
    doc.fileLength = length;
    return sync(doc);
}

// What the session holds once the header is written, made before it so
// that nothing after the switch can fail for memory.
struct Committed {
    EditArray<uint32_t> fat, miniFat, tables;
};

bool prepareCommitted(const EditDocument &doc, const TableSectors &t, Committed &c) {
    uint32_t used = highestUsed(doc.fat);
    return c.fat.append(doc.fat.begin(), doc.fat.begin() + used) &&
           c.miniFat.copyFrom(doc.miniFat) &&
           c.tables.append(t.directory.begin(), t.directory.end()) &&
           c.tables.append(t.miniFat.begin(), t.miniFat.end());
}

} // namespace

bool commitEditDocument(EditDocument &doc) {
    // The tables of the committed version are not the new one's; their
    // sectors stay untouched until the header stops naming them.
    for (auto *tables : {&doc.oldTables, &doc.difatSectors})
        for (uint32_t s : *tables)
            if (s < doc.fat.size())
                doc.fat[s] = kFreeSect;
    doc.oldTables.clear();
    doc.difatSectors.clear();
    doc.failed = true; // until the commit is through
    trimMiniStream(doc);
    Layout l;
    if (!layOut(doc, l))
        return false;
    const uint32_t size = doc.geometry.sectorSize;
    EditArray<uint8_t> directory, miniFat;
    if (!directory.resize(((l.order.size() * kDirEntrySize + size - 1) / size) * size) ||
        !tableBytes(doc.miniFat, (doc.miniFat.size() + size / 4 - 1) / (size / 4), size, &miniFat))
        return false;
    for (size_t i = 0; i < l.order.size(); ++i)
        encodeEntry(doc, l, l.order[i], directory.data() + i * kDirEntrySize);
    TableSectors t;
    Committed next;
    uint8_t header[kHeaderSize];
    if (!writeChained(doc, directory, &t.directory) || !writeChained(doc, miniFat, &t.miniFat) ||
        !placeFat(doc, t) || !writeFatAndDifat(doc, t) || !prepareCommitted(doc, t, next) ||
        !sync(doc))
        return false;
    fillHeader(doc, t, header);
    doc.headerWritten = true; // a failed write may still have reached the disk
    if (!writeAt(doc, header, kHeaderSize, 0) || !sync(doc))
        return false;
    memcpy(doc.header, header, kHeaderSize);
    uint32_t used = highestUsed(doc.fat);
    if (!zeroFreed(doc, used))
        return false;
    doc.fat.resize(used); // shrinks: cannot fail
    doc.committed = std::move(next.fat);
    doc.committedMini = std::move(next.miniFat);
    doc.oldTables = std::move(next.tables);
    doc.fatSectors = std::move(t.fat);
    doc.difatSectors = std::move(t.difat);
    doc.toZero.clear();
    doc.miniToZero.clear();
    doc.lowestFree = doc.lowestFreeMini = 0;
    doc.failed = doc.headerWritten = false;
    return true;
}

} // namespace kv::storage
