// The compound-document header: the checks made before any table is read
// or allocated (record_encoding.h decodes it).
#ifndef KUVET_STORAGE_HEADER_H
#define KUVET_STORAGE_HEADER_H

#include "storage/record_encoding.h"
#include "storage/records.h"

namespace kv::storage {

enum class HeaderCheck {
    kOk,
    kSignature,          // not a compound document
    kByteOrder,          // byte order mark other than 0xFFFE
    kSectorShift,        // sectors other than 512 bytes, or 4096 where those are accepted
    kLargeSectorVersion, // 4096-byte sectors in a document that is not of major version 4
    kMiniSectorShift,    // mini sectors other than 64 bytes
    kCutoff,             // mini stream cutoff other than 4096
    kNoFat,              // a FAT sector count of 0
    kFatCount,           // more FAT sectors than the file has sectors
    kMiniFatCount,       // more MiniFAT sectors than the file has sectors
    kDifatCount,         // more DIFAT sectors than the file has sectors
};

// The sectors of a container whose length is unknown: it is read through
// an I/O procedure's signed 32-bit positions, so it ends below 2 GB.
constexpr uint64_t maxDocumentSectors(SectorGeometry geometry) {
    return (uint64_t{0x7FFFFFFF} - geometry.sectorSize) / geometry.sectorSize;
}

// What a caller opens: the documents of 512-byte sectors only, or those of
// 4096-byte sectors (major version 4) too.
enum class SectorSizes { kSmallOnly, kSmallAndLarge };

// The format the reader accepts: signature, byte order and the three sizes.
// The class id and reserved fields are never looked at, nor the versions,
// except that 4096-byte sectors come only with major version 4.
HeaderCheck checkHeaderFormat(const DOCHEADER &header, SectorSizes accepted);

// Sector numbers stop below the special values (0xFFFFFFFA on).
inline constexpr uint64_t kMostSectors = 0xFFFFFFFAu;

// Sectors after the header sector, a partial last one included (at most
// kMostSectors); for a length that is unknown, maxDocumentSectors.
uint64_t fileSectorCount(uint64_t length, SectorGeometry geometry);

// Table sizes against the file, before anything is sized from them.
HeaderCheck checkHeaderCounts(const DOCHEADER &header, uint64_t fileSectors);

// Sets the thread's reason for a refused header, with its values ("sector
// shift 12: 4096-byte sectors").
void explainHeaderCheck(HeaderCheck check, const DOCHEADER &header, uint64_t fileSectors);

} // namespace kv::storage

#endif
