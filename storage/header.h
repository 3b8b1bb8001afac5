// The compound-document header: the checks made before any table is read
// or allocated (record_encoding.h decodes it).
#ifndef KUVET_STORAGE_HEADER_H
#define KUVET_STORAGE_HEADER_H

#include "storage/record_encoding.h"
#include "storage/records.h"

namespace kuvet::storage {

enum class HeaderCheck {
    kOk,
    kSignature,       // not a compound document
    kByteOrder,       // byte order mark other than 0xFFFE
    kSectorShift,     // sectors other than 512 bytes (version-4 documents use 4096)
    kMiniSectorShift, // mini sectors other than 64 bytes
    kCutoff,          // mini stream cutoff other than 4096
    kNoFat,           // a FAT sector count of 0
    kFatCount,        // more FAT sectors than the file has sectors
    kMiniFatCount,    // more MiniFAT sectors than the file has sectors
    kDifatCount,      // more DIFAT sectors than the file has sectors
};

// Container positions are signed 32-bit, so a document ends below 2 GB.
inline constexpr uint64_t kMaxDocumentSectors = (uint64_t{0x7FFFFFFF} - kHeaderSize) / kSectorSize;

// The format the reader accepts: signature, byte order and the three sizes.
// Versions, class id and reserved fields are never looked at.
HeaderCheck checkHeaderFormat(const DOCHEADER &header);

// Sectors after the header, a partial last one included; for a length that
// is unknown, the most a document can have.
uint64_t fileSectorCount(uint64_t length);

// Table sizes against the file, before anything is sized from them.
HeaderCheck checkHeaderCounts(const DOCHEADER &header, uint64_t fileSectors);

const char *headerCheckText(HeaderCheck check);

// Sets the thread's reason for a refused header, with its values ("sector
// shift 12: 4096-byte sectors").
void explainHeaderCheck(HeaderCheck check, const DOCHEADER &header, uint64_t fileSectors);

} // namespace kuvet::storage

#endif
