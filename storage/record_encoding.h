// The header record and directory entries as the writer puts them in the
// file: little-endian, in the layouts "8c16c5s10c8l" and
// "64C1S2C3L16C1L2D2L2C2C" give them.
#ifndef KUVET_STORAGE_RECORD_ENCODING_H
#define KUVET_STORAGE_RECORD_ENCODING_H

#include "storage/records.h"

namespace kuvet::storage {

void encodeHeader(const DOCHEADER &header, uint8_t *raw /* kHeaderRecordSize bytes */);

// The entry as written: the 8-bit name widened to UTF-16 units with its
// terminating unit, the rest of the name field zero, the name length counting
// the units written.
void encodeDirEntry(const DIRENTRY &entry, uint8_t *raw /* kDirEntrySize bytes */);

// Little-endian words into bytes, whatever the host order.
inline void putLe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void encodeEntries(const uint32_t *entries, size_t count, uint8_t *raw);

} // namespace kuvet::storage

#endif
