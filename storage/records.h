// Compound-document records and the numbers of the on-disk format.
//
// A compound document is a header sector, sectors (512 or 4096 bytes) chained by a
// sector allocation table (FAT), a directory of 128-byte entries, and a mini
// stream of 64-byte mini sectors chained by a second table (MiniFAT) for the
// streams below 4096 bytes.  Every integer on disk is little-endian.
//
// The two records below are laid out exactly as the record descriptors
// "8c16c5s10c8l" (header) and "64C1S2C3L16C1L2D2L2C2C" (directory entry)
// lay them out in memory, so the writer can hand them to qelWriteStruct.
#ifndef KUVET_STORAGE_RECORDS_H
#define KUVET_STORAGE_RECORDS_H

#include <cstddef>
#include <cstdint>

namespace kv::storage {

// The two sector sizes: 512 bytes (version 3) and 4096 (version 4).  Reader
// and writer take every size that follows from them from a SectorGeometry.
inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint16_t kSectorShift = 9;
inline constexpr uint32_t kMiniSectorSize = 64;
inline constexpr uint16_t kMiniSectorShift = 6;
inline constexpr uint32_t kMiniStreamCutoff = 4096; // streams of this size or more use sectors
inline constexpr uint16_t kByteOrderMark = 0xFFFE;
inline constexpr uint32_t kHeaderSize = 512;
inline constexpr uint32_t kHeaderRecordSize = 76; // the part before the header's DIFAT entries
inline constexpr uint32_t kHeaderDifatEntries = 109;
inline constexpr uint32_t kDirEntrySize = 128;
inline constexpr uint32_t kDirEntryReadSize = 126; // the reader stops before the size's high half
inline constexpr uint32_t kNameFieldSize = 64;
inline constexpr uint32_t kMaxNameChars = 31;

// Special values of table entries, header fields and directory links.
inline constexpr uint32_t kFreeSect = 0xFFFFFFFFu;   // free; "none" in links and header fields
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFEu; // last sector of a chain
inline constexpr uint32_t kFatSect = 0xFFFFFFFDu;    // the sector holds part of the FAT
inline constexpr uint32_t kDifatSect = 0xFFFFFFFCu;  // the sector holds part of the DIFAT
inline constexpr uint32_t kNoEntry = 0xFFFFFFFFu;    // directory link to nothing

enum ObjectType : uint8_t {
    kTypeUnused = 0,
    kTypeStorage = 1,
    kTypeStream = 2,
    kTypeRoot = 5,
};

// What follows from a document's sector size: 512 bytes (sector shift 9,
// version 3) or 4096 (shift 12, major version 4).  The header sector is a
// whole sector long at either size.
struct SectorGeometry {
    uint32_t sectorSize;
    bool sizeHighCounts; // version 4: the high half of a stream's size must be 0

    constexpr uint32_t entriesPerSector() const { return sectorSize / 4; } // table words
    // The last word of a DIFAT sector links the next one.
    constexpr uint32_t difatEntriesPerSector() const { return entriesPerSector() - 1; }
    constexpr uint32_t dirEntriesPerSector() const { return sectorSize / kDirEntrySize; }
    constexpr uint64_t offset(uint32_t sector) const { return (uint64_t{sector} + 1) * sectorSize; }
    // The bytes of a directory entry the reader looks at: version 3 stops
    // before the high half of the size, which real files fill with garbage.
    constexpr uint32_t dirEntryReadSize() const {
        return sizeHighCounts ? kDirEntrySize : kDirEntryReadSize;
    }
};

inline constexpr uint16_t kLargeSectorShift = 12;
inline constexpr uint32_t kLargestSectorSize = uint32_t{1} << kLargeSectorShift;
inline constexpr uint16_t kLargeSectorVersion = 4;

// The geometry of a header whose format was accepted.
constexpr SectorGeometry geometryOf(uint16_t sectorShift) {
    return sectorShift == kLargeSectorShift ? SectorGeometry{kLargestSectorSize, true}
                                            : SectorGeometry{kSectorSize, false};
}

// The first 76 bytes of the header ("8c16c5s10c8l").
struct DOCHEADER {
    uint8_t abSignature[8];
    uint8_t abClassId[16];
    uint16_t wMinorVersion;
    uint16_t wMajorVersion;
    uint16_t wByteOrder;
    uint16_t wSectorShift;
    uint16_t wMiniSectorShift;
    uint8_t abReserved[6];
    uint8_t abDirSectorCount[4]; // a 32-bit count, kept as the bytes the descriptor moves
    uint32_t dwFatSectorCount;
    uint32_t dwFirstDirSector;
    uint32_t dwTransactionSignature;
    uint32_t dwMiniStreamCutoff;
    uint32_t dwFirstMiniFatSector;
    uint32_t dwMiniFatSectorCount;
    uint32_t dwFirstDifatSector;
    uint32_t dwDifatSectorCount;
};

// A directory entry in memory ("64C1S2C3L16C1L2D2L2C2C"): 136 bytes, with
// 4 padding bytes before the times and 4 after the high half of the size.
// The reader holds names narrowed to 8 bits and NUL-terminated; the writer
// holds the name field as the file does (UTF-16 units, little-endian, the
// terminating unit and zeros after them).
struct DIRENTRY {
    uint8_t abName[kNameFieldSize];
    uint16_t wNameLength; // bytes of UTF-16 on disk, terminating unit included
    uint8_t bObjectType;
    uint8_t bColor;
    uint32_t dwLeftSibling;
    uint32_t dwRightSibling;
    uint32_t dwChild;
    uint8_t abClassId[16];
    uint32_t dwStateBits;
    double dCreationTime; // the FILETIME's 8 bytes, moved as a real
    double dModifiedTime;
    uint32_t dwStartSector;
    uint32_t dwStreamSize; // low 32 bits; the only part that counts
    uint8_t abSizeHigh[4]; // "2C2C": the high half on disk, never read
};

static_assert(sizeof(DOCHEADER) == kHeaderRecordSize, "header record layout");
static_assert(offsetof(DOCHEADER, wMinorVersion) == 24, "header record layout");
static_assert(offsetof(DOCHEADER, abReserved) == 34, "header record layout");
static_assert(offsetof(DOCHEADER, dwFatSectorCount) == 44, "header record layout");
static_assert(offsetof(DOCHEADER, dwDifatSectorCount) == 72, "header record layout");
static_assert(sizeof(DIRENTRY) == 136, "directory entry record layout");
static_assert(offsetof(DIRENTRY, wNameLength) == 64, "directory entry record layout");
static_assert(offsetof(DIRENTRY, dwLeftSibling) == 68, "directory entry record layout");
static_assert(offsetof(DIRENTRY, abClassId) == 80, "directory entry record layout");
static_assert(offsetof(DIRENTRY, dwStateBits) == 96, "directory entry record layout");
static_assert(offsetof(DIRENTRY, dCreationTime) == 104, "directory entry record layout");
static_assert(offsetof(DIRENTRY, dwStartSector) == 120, "directory entry record layout");
static_assert(offsetof(DIRENTRY, abSizeHigh) == 128, "directory entry record layout");

// Little-endian words from and into file bytes, whatever the host order.
inline uint16_t le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void putLe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace kv::storage

#endif
