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
// The entry of a document being created as written: its name field holds
// the name's UTF-16 units as the file does (see the writer's entries), so
// it goes out as it is, with the name length the entry holds.
void encodeDirEntry(const DIRENTRY &entry, uint8_t *raw /* kDirEntrySize bytes */);

// The 8-bit name of an entry's bytes, NUL-terminated (out holds 33 bytes).
void narrowName(const uint8_t *raw, char *out);

// The UTF-16 units of the name in an entry's name field (before the
// terminating unit its length counts; at most 31): their number, or 0 for a
// length that cannot be right.
size_t nameUnits(const uint8_t *raw, uint16_t *units /* 32 units */);

// Decodes the whole little-endian words of count bytes into entries.
void decodeEntries(const uint8_t *bytes, size_t count, uint32_t *entries);
// Encodes count entries into 4 × count bytes.
void encodeEntries(const uint32_t *entries, size_t count, uint8_t *raw);

} // namespace kv::storage

#endif
