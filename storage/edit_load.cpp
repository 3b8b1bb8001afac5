// Loading a document for update: header, DIFAT, FAT, MiniFAT, the mini
// stream's chain and every entry of the directory, with the tree of each
// storage collected from its sibling links.
#include "port/last_reason.h"
#include "port/write_all.h"
#include "storage/chain.h"
#include "storage/edit_document.h"
#include "storage/header.h"
#include "storage/name_order.h"
#include "storage/reasons.h"
#include "storage/utf8.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::storage {
namespace {

constexpr uint8_t kSignatureBytes[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool damaged(const char *what) {
    return failBecause(StorageReason::kCannotBeEdited, what);
}

bool readSector(const EditDocument &doc, uint32_t sector, uint32_t *words) {
    return readAt(doc, words, doc.geometry.sectorSize, doc.geometry.offset(sector));
}

// Follows a chain through table, at most `most` sectors, refusing loops
// and links outside it (damaged set) or failing for memory (the reason set).
bool followChain(const EditArray<uint32_t> &table, uint32_t start, EditArray<uint32_t> *chain,
                 const char *damage, uint64_t most = UINT64_MAX) {
    chain->clear();
    for (uint32_t s = start; s != kEndOfChain && chain->size() < most; s = table[s]) {
        if (s >= table.size() || chain->size() > table.size())
            return damaged(damage);
        if (!chain->push_back(s))
            return false;
    }
    return true;
}

bool loadFat(EditDocument &doc) {
    const uint32_t perSector = doc.geometry.entriesPerSector();
    EditArray<uint32_t> &fatSectors = doc.fatSectors;
    uint32_t fatCount = le32(doc.header + 44);
    for (uint32_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatCount; ++i)
        if (!fatSectors.push_back(le32(doc.header + 76 + 4 * i)))
            return false;
    EditArray<uint32_t> words;
    if (!words.resize(perSector))
        return false;
    uint32_t difat = le32(doc.header + 68);
    for (uint32_t n = 0; fatSectors.size() < fatCount; ++n) {
        if (difat >= kMostSectors || n > fatCount || !readSector(doc, difat, words.data()))
            return damaged("its DIFAT ends before its FAT sectors");
        if (!doc.difatSectors.push_back(difat))
            return false;
        for (uint32_t i = 0; i + 1 < perSector && fatSectors.size() < fatCount; ++i)
            if (!fatSectors.push_back(le32(reinterpret_cast<uint8_t *>(&words[i]))))
                return false;
        difat = le32(reinterpret_cast<uint8_t *>(&words[perSector - 1]));
    }
    if (!doc.committed.resize(uint64_t{fatCount} * perSector))
        return false;
    for (uint32_t i = 0; i < fatCount; ++i) {
        if (!readSector(doc, fatSectors[i], doc.committed.data() + uint64_t{i} * perSector))
            return damaged("a FAT sector lies outside the file");
    }
    for (auto &w : doc.committed)
        w = le32(reinterpret_cast<uint8_t *>(&w));
    return true;
}

bool loadMiniFat(EditDocument &doc) {
    EditArray<uint32_t> chain;
    uint32_t first = le32(doc.header + 60), count = le32(doc.header + 64);
    if (count == 0 || first == kEndOfChain)
        return true;
    if (!followChain(doc.committed, first, &chain, "its MiniFAT chain cannot be followed"))
        return false;
    const uint32_t perSector = doc.geometry.entriesPerSector();
    if (!doc.committedMini.resize(chain.size() * perSector) ||
        !doc.oldTables.append(chain.begin(), chain.end()))
        return false;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!readSector(doc, chain[i], doc.committedMini.data() + i * perSector))
            return damaged("a MiniFAT sector lies outside the file");
    }
    for (auto &w : doc.committedMini)
        w = le32(reinterpret_cast<uint8_t *>(&w));
    return true;
}

EditEntry decodeEntry(const uint8_t *raw, uint32_t *links, bool sizeHigh) {
    EditEntry e;
    uint32_t units = le16(raw + 64) / 2;
    units = units > 0 ? units - 1 : 0;
    if (units > kMaxNameChars)
        units = kMaxNameChars;
    for (uint32_t i = 0; i < units; ++i)
        e.name.units[i] = le16(raw + 2 * i);
    e.name.length = units;
    e.type = raw[66];
    for (int i = 0; i < 3; ++i)
        links[i] = le32(raw + 68 + 4 * i);
    memcpy(e.meta.classId, raw + 80, 16);
    e.meta.stateBits = le32(raw + 96);
    e.meta.creationTime = le32(raw + 100) | uint64_t{le32(raw + 104)} << 32;
    e.meta.modifiedTime = le32(raw + 108) | uint64_t{le32(raw + 112)} << 32;
    e.start = le32(raw + 116);
    e.size = le32(raw + 120) | (sizeHigh ? uint64_t{le32(raw + 124)} << 32 : 0);
    return e;
}

bool loadDirectory(EditDocument &doc, EditArray<std::array<uint32_t, 3>> &links) {
    EditArray<uint32_t> chain;
    const char *damage = "its directory chain cannot be followed";
    if (!followChain(doc.committed, le32(doc.header + 48), &chain, damage))
        return false;
    const size_t perSector = doc.geometry.sectorSize / kDirEntrySize;
    EditArray<uint8_t> sector;
    if (chain.empty())
        return damaged(damage);
    if (!sector.resize(doc.geometry.sectorSize) ||
        !doc.oldTables.append(chain.begin(), chain.end()) ||
        !doc.entries.reserve(chain.size() * perSector) || !links.reserve(chain.size() * perSector))
        return false;
    for (uint32_t s : chain) {
        if (!readAt(doc, sector.data(), sector.size(), doc.geometry.offset(s)))
            return damaged("a directory sector lies outside the file");
        for (uint32_t off = 0; off < sector.size(); off += kDirEntrySize) {
            std::array<uint32_t, 3> l;
            doc.entries.push_back( // reserved: neither fails
                decodeEntry(sector.data() + off, l.data(), doc.geometry.sizeHighCounts));
            links.push_back(l);
        }
    }
    return doc.entries[0].type == kTypeRoot || damaged("its first entry is not the root");
}

// Collects the members of each storage's sibling tree; every entry may be
// reached once.
bool collectTrees(EditDocument &doc, const EditArray<std::array<uint32_t, 3>> &links) {
    EditArray<uint8_t> seen;
    EditArray<uint32_t> storages, walk;
    if (!seen.resize(doc.entries.size(), 0) || !storages.push_back(0))
        return false;
    seen[0] = true;
    while (!storages.empty()) {
        uint32_t parent = storages.back();
        storages.pop_back();
        if (!walk.assign(1, links[parent][2]))
            return false;
        while (!walk.empty()) {
            uint32_t e = walk.back();
            walk.pop_back();
            if (e == kNoEntry)
                continue;
            if (e >= doc.entries.size() || seen[e])
                return damaged("a sibling link leads outside the directory or back");
            seen[e] = true;
            EditEntry &entry = doc.entries[e];
            if (entry.type != kTypeStream && entry.type != kTypeStorage)
                return damaged("a tree holds an entry that is neither stream nor storage");
            entry.parent = parent;
            if (!doc.entries[parent].children.push_back(e) || !walk.push_back(links[e][0]) ||
                !walk.push_back(links[e][1]) ||
                (entry.type == kTypeStorage && !storages.push_back(e)))
                return false;
        }
    }
    for (size_t i = 0; i < doc.entries.size(); ++i)
        doc.entries[i].alive = seen[i];
    return true;
}

bool checkHeader(EditDocument &doc) {
    if (memcmp(doc.header, kSignatureBytes, 8) != 0) {
        return failBecause(StorageReason::kEditNoSignature);
    }
    doc.sectorShift = le16(doc.header + 30);
    if ((doc.sectorShift != kSectorShift && doc.sectorShift != kLargeSectorShift) ||
        le16(doc.header + 32) != kMiniSectorShift || le32(doc.header + 56) != kMiniStreamCutoff) {
        return failBecause(StorageReason::kEditSectorShift, doc.sectorShift);
    }
    doc.geometry = geometryOf(doc.sectorShift);
    if (doc.sectorShift == kLargeSectorShift &&
        !readAt(doc, doc.header, kHeaderSize, 0)) // the rest of a 4096-byte header is zero
        return damaged("the header cannot be read");
    return true;
}

// The sectors of `unit` bytes that `size` bytes fill.
uint64_t sectorsFor(uint64_t size, uint32_t unit) {
    return (size + unit - 1) / unit;
}

// Whether sector s of a chain may be claimed: inside the table, claimed by
// no other chain, and neither free nor a sector of the tables (freeing such
// a chain would free, and zero, what something else holds).
bool claimable(const EditArray<uint32_t> &table, uint32_t s, const EditArray<uint8_t> &claimed) {
    return s < table.size() && !claimed[s] && table[s] != kFreeSect && table[s] != kFatSect &&
           table[s] != kDifatSect;
}

// Marks the sectors of a chain the load followed already in claimed.
bool claimSectors(const EditArray<uint32_t> &table, const EditArray<uint32_t> &sectors,
                  EditArray<uint8_t> &claimed) {
    for (uint32_t s : sectors) {
        if (!claimable(table, s, claimed))
            return false;
        claimed[s] = true;
    }
    return true;
}

// Ends the chain after its last sector in the table being built, so that
// freeing or rewriting a stream never reaches past what its size fills into
// a chain that goes on to other streams.
void endChainAt(EditArray<uint32_t> &building, uint32_t last) {
    if (last < building.size())
        building[last] = kEndOfChain;
}

// Marks the chain from start in claimed, as far as `most` sectors (what the
// stream's size fills: some writers, OLE::Storage_Lite among them, link
// every stream into one long chain and give each its start in it), and ends
// it there in the table being built: one walk for both.  False when a
// sector cannot be claimed.
bool claimChain(const EditArray<uint32_t> &table, uint32_t start, EditArray<uint8_t> &claimed,
                uint64_t most, EditArray<uint32_t> &building) {
    uint64_t count = 0;
    uint32_t last = kEndOfChain;
    for (uint32_t s = start; s != kEndOfChain && count < most; s = table[s], ++count) {
        if (!claimable(table, s, claimed))
            return false;
        claimed[s] = true;
        last = s;
    }
    endChainAt(building, last);
    return true;
}

// Every sector belongs to one chain at most, and every stream's chain ends
// where its size does in the tables being built (copies of the committed).
bool checkOwnership(EditDocument &doc) {
    EditArray<uint8_t> claimed, claimedMini;
    if (!claimed.resize(doc.committed.size(), 0) ||
        !claimedMini.resize(doc.committedMini.size(), 0))
        return false;
    for (const auto *tables : {&doc.fatSectors, &doc.difatSectors})
        for (uint32_t s : *tables) {
            if (s >= claimed.size() || claimed[s])
                return damaged("a table sector is listed twice or lies outside the FAT");
            claimed[s] = true;
        }
    const uint32_t sectorSize = doc.geometry.sectorSize;
    // The directory, the MiniFAT and the mini stream as the load followed them.
    if (!claimSectors(doc.committed, doc.oldTables, claimed) ||
        !claimSectors(doc.committed, doc.miniStream, claimed))
        return damaged("its table chains cross");
    if (!doc.miniStream.empty())
        endChainAt(doc.fat, doc.miniStream[doc.miniStream.size() - 1]);
    for (const EditEntry &e : doc.entries) {
        if (!e.alive || e.type != kTypeStream || e.size == 0)
            continue;
        bool small = e.size < kMiniStreamCutoff;
        if (!claimChain(small ? doc.committedMini : doc.committed, e.start,
                        small ? claimedMini : claimed,
                        sectorsFor(e.size, small ? kMiniSectorSize : sectorSize),
                        small ? doc.miniFat : doc.fat))
            return damaged("a stream's chain crosses another or runs into free sectors");
    }
    return true;
}

} // namespace

bool readAt(const EditDocument &doc, void *bytes, size_t count, uint64_t offset) {
    return kv::transferAll(
        [&](uint8_t *p, size_t n) {
            const ssize_t got = pread(doc.fd, p, n, static_cast<off_t>(offset));
            offset += got > 0 ? static_cast<uint64_t>(got) : 0;
            return got;
        },
        static_cast<uint8_t *>(bytes), count);
}

bool loadEditDocument(EditDocument &doc) {
    struct stat st;
    if (fstat(doc.fd, &st) != 0 || !readAt(doc, doc.header, kHeaderSize, 0)) {
        return failBecause(StorageReason::kEditShorterThanHeader);
    }
    doc.fileLength = static_cast<uint64_t>(st.st_size);
    EditArray<std::array<uint32_t, 3>> links;
    if (!checkHeader(doc) || !loadFat(doc) || !loadMiniFat(doc) || !loadDirectory(doc, links) ||
        !collectTrees(doc, links))
        return false;
    EditEntry &root = doc.entries[0];
    if (root.size > 0 && !followChain(doc.committed, root.start, &doc.miniStream,
                                      "the mini stream's chain cannot be followed",
                                      sectorsFor(root.size, doc.geometry.sectorSize)))
        return false;
    return doc.fat.copyFrom(doc.committed) && doc.miniFat.copyFrom(doc.committedMini) &&
           checkOwnership(doc);
}

bool reloadEditDocument(EditDocument &doc) {
    // Sectors written since the commit that the committed version leaves
    // free are zeroed; those past its end are cut off.
    for (uint32_t s : doc.toZero) {
        bool unused = s >= doc.committed.size() || doc.committed[s] == kFreeSect;
        uint64_t at = doc.geometry.offset(s);
        if (unused && at < doc.fileLength &&
            !writeAt(doc, kZeroSector, doc.geometry.sectorSize, at))
            return false;
    }
    for (uint32_t m : doc.miniToZero) {
        uint64_t at = miniSectorOffset(doc, m);
        bool unused = m >= doc.committedMini.size() || doc.committedMini[m] == kFreeSect;
        if (unused && at != UINT64_MAX && at < doc.fileLength &&
            !writeAt(doc, kZeroSector, kMiniSectorSize, at))
            return false;
    }
    if (ftruncate(doc.fd, static_cast<off_t>(doc.fileLength)) != 0)
        return false;
    int fd = doc.fd;
    EditIo io = doc.io;
    uint64_t length = doc.fileLength;
    doc = EditDocument{};
    doc.fd = fd;
    doc.io = io;
    doc.fileLength = length; // what a second try cuts the file to
    if (loadEditDocument(doc))
        return true;
    doc.failed = true; // half loaded: nothing but closing may use it
    return false;
}

bool initEmptyEditDocument(EditDocument &doc, uint16_t sectorShift) {
    doc.sectorShift = sectorShift;
    doc.geometry = geometryOf(sectorShift);
    memset(doc.header, 0, sizeof doc.header);
    memcpy(doc.header, kSignatureBytes, 8);
    putLe16(doc.header + 24, 0x3E);
    putLe16(doc.header + 26, sectorShift == kLargeSectorShift ? 4 : 3);
    putLe16(doc.header + 28, kByteOrderMark);
    putLe16(doc.header + 30, sectorShift);
    putLe16(doc.header + 32, kMiniSectorShift);
    putLe32(doc.header + 56, kMiniStreamCutoff);
    EditEntry root;
    static const char kRoot[] = "Root Entry";
    for (const char *c = kRoot; *c != 0; ++c)
        root.name.units[root.name.length++] = static_cast<uint8_t>(*c);
    root.type = kTypeRoot;
    doc.entries.clear();
    return doc.entries.push_back(std::move(root));
}

uint32_t findChild(const EditDocument &doc, uint32_t parent, const EditName &name) {
    uint32_t same = kNoEntry;
    for (uint32_t c : doc.entries[parent].children) {
        const auto &n = doc.entries[c].name;
        if (n == name)
            return c;
        if (compareNames(n.data(), n.size(), name.data(), name.size()) == 0)
            same = c;
    }
    return same;
}

namespace {

// The next '/'-separated name of path from *p as UTF-16; false when
// malformed, empty or longer than 31 units.
bool nextName(const char *&p, EditName *name) {
    const char *end = strchr(p, '/');
    const size_t bytes = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    const char *start = p;
    p = end != nullptr ? end + 1 : p + bytes;
    // 31 units take at most 93 bytes of UTF-8: a longer part is no name.
    char part[3 * kMaxNameChars + 2];
    uint16_t units[kMaxNameChars + 1];
    size_t length = 0;
    if (bytes < sizeof part) {
        memcpy(part, start, bytes);
        part[bytes] = 0;
    }
    if (bytes == 0 || bytes >= sizeof part || !utf8ToUtf16(part, units, kMaxNameChars, &length) ||
        length == 0) {
        return failBecause(StorageReason::kNotAnEntryName, static_cast<int>(bytes), start);
    }
    memcpy(name->units, units, 2 * length);
    name->length = static_cast<uint32_t>(length);
    return true;
}

} // namespace

bool splitPath(const EditDocument &doc, const char *path, uint32_t *parent, EditName *name) {
    uint32_t at = 0;
    const char *p = path;
    while (*p == '/')
        ++p;
    for (;;) {
        if (!nextName(p, name))
            return false;
        if (*p == 0)
            break;
        uint32_t next = findChild(doc, at, *name);
        if (next == kNoEntry || doc.entries[next].type != kTypeStorage) {
            return failBecause(StorageReason::kNoStorageOnTheWay, path);
        }
        at = next;
    }
    *parent = at;
    return true;
}

uint32_t findPath(const EditDocument &doc, const char *path) {
    const char *p = path;
    while (*p == '/')
        ++p;
    if (*p == 0)
        return 0;
    uint32_t parent;
    EditName name;
    if (!splitPath(doc, path, &parent, &name))
        return kNoEntry;
    return findChild(doc, parent, name);
}

} // namespace kv::storage
