// The header record, directory entries and table sectors as they stand in
// the file: little-endian, in the layouts "8c16c5s10c8l" and
// "64C1S2C3L16C1L2D2L2C2C" give them.  The reader decodes and the writer
// encodes through one list of each record's fields and offsets.
#ifndef KUVET_STORAGE_RECORD_ENCODING_H
#define KUVET_STORAGE_RECORD_ENCODING_H

#include "storage/records.h"

namespace kv::storage {

void decodeHeader(const uint8_t *raw /* kHeaderRecordSize bytes */, DOCHEADER *header);
void encodeHeader(const DOCHEADER &header, uint8_t *raw /* kHeaderRecordSize bytes */);

// Decodes the first kDirEntryReadSize bytes of an entry; the name is
// narrowed to the low byte of each UTF-16 unit its length covers and ends
// with a NUL there (the rest of the name field is zero).
void decodeDirEntry(const uint8_t *raw, DIRENTRY *entry);
// The entry as written: the 8-bit name widened to UTF-16 units with its
// terminating unit, the rest of the name field zero, the name length counting
// the units written.
void encodeDirEntry(const DIRENTRY &entry, uint8_t *raw /* kDirEntrySize bytes */);

// The 8-bit name of an entry's bytes, NUL-terminated (out holds 33 bytes).
void narrowName(const uint8_t *raw, char *out);

// Decodes the whole little-endian words of count bytes into entries.
void decodeEntries(const uint8_t *bytes, size_t count, uint32_t *entries);
// Encodes count entries into 4 × count bytes.
void encodeEntries(const uint32_t *entries, size_t count, uint8_t *raw);

} // namespace kv::storage

#endif
