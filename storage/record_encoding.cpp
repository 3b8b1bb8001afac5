/*
 * Converts a compound document's header, directory entries and sector tables between their
 * little-endian bytes and memory. headerFields and entryFields give each listed field's offset
 * once for both directions: decoders walk the list with a lambda that calls load, encoders with
 * one that calls store, and the field's type picks the overload. Names, their length and the
 * size's high half are handled outside the lists. Buffers must be large enough, as no function
 * here is told their size.
 */
#include "storage/record_encoding.h"

#include <cstring>

namespace kv::storage {

namespace {

// One field from its bytes in the file, by the field's type.
void load(const uint8_t *p, uint8_t &v) {
    v = *p;
}
void load(const uint8_t *p, uint16_t &v) {
    v = le16(p);
}
void load(const uint8_t *p, uint32_t &v) {
    v = le32(p);
}
// The 64 bits are copied, not converted to a number: bytes 01 00 00 00 02 00 00 00 give the bits
// 0x0000000200000001.
void load(const uint8_t *p, double &v) { // a FILETIME's 8 bytes, moved as a real
    const uint64_t bits = uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32);
    std::memcpy(&v, &bits, sizeof v);
}
// N is the member's declared size, which therefore decides how many file bytes are read.
template <size_t N> void load(const uint8_t *p, uint8_t (&v)[N]) {
    std::memcpy(v, p, N);
}

// One field into its bytes in the file.
void store(uint8_t *p, uint8_t v) {
    *p = v;
}
void store(uint8_t *p, uint16_t v) {
    putLe16(p, v);
}
void store(uint8_t *p, uint32_t v) {
    putLe32(p, v);
}
void store(uint8_t *p, double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    putLe32(p, static_cast<uint32_t>(bits));
    putLe32(p + 4, static_cast<uint32_t>(bits >> 32));
}
template <size_t N> void store(uint8_t *p, const uint8_t (&v)[N]) {
    std::memcpy(p, v, N);
}

// The header record's fields and their offsets in the file.
template <typename Header, typename Field> void headerFields(Header &h, Field field) {
    // The list ends before byte 76, where the DIFAT array starts, so encodeHeader leaves the bytes
    // from there on as they were.
    field(0, h.abSignature);
    field(8, h.abClassId);
    field(24, h.wMinorVersion);
    field(26, h.wMajorVersion);
    field(28, h.wByteOrder);
    field(30, h.wSectorShift);
    field(32, h.wMiniSectorShift);
    field(34, h.abReserved);
    field(40, h.abDirSectorCount);
    field(44, h.dwFatSectorCount);
    field(48, h.dwFirstDirSector);
    field(52, h.dwTransactionSignature);
    field(56, h.dwMiniStreamCutoff);
    field(60, h.dwFirstMiniFatSector);
    field(64, h.dwMiniFatSectorCount);
    field(68, h.dwFirstDifatSector);
    field(72, h.dwDifatSectorCount);
}

// A directory entry's fields after the name and its length, as far as the
// reader reads (the size's high half is the writer's alone).
template <typename Entry, typename Field> void entryFields(Entry &e, Field field) {
    field(66, e.bObjectType);
    field(67, e.bColor);
    field(68, e.dwLeftSibling);
    field(72, e.dwRightSibling);
    field(76, e.dwChild);
    field(80, e.abClassId);
    field(96, e.dwStateBits);
    field(100, e.dCreationTime);
    field(108, e.dModifiedTime);
    field(116, e.dwStartSector);
    field(120, e.dwStreamSize);
}

} // namespace

void decodeHeader(const uint8_t *raw, DOCHEADER *header) {
    headerFields(*header, [raw](size_t at, auto &v) { load(raw + at, v); });
}

void encodeHeader(const DOCHEADER &header, uint8_t *raw) {
    headerFields(header, [raw](size_t at, const auto &v) { store(raw + at, v); });
}

void narrowName(const uint8_t *raw, char *out) {
    const uint16_t length = le16(raw + 64);
    // The length is in bytes. Only each unit's low byte is kept, and `out` needs room for up to
    // kNameFieldSize / 2 + 1 chars.
    const size_t units = (length < kNameFieldSize ? length : kNameFieldSize) / 2;
    size_t j = 0;
    for (; j < units && raw[2 * j] != 0; ++j)
        out[j] = static_cast<char>(raw[2 * j]);
    out[j] = '\0';
}

void decodeDirEntry(const uint8_t *raw, DIRENTRY *entry) {
    std::memset(entry, 0, sizeof *entry);
    entry->wNameLength = le16(raw + 64);
    // abName gets one byte per character here, while encodeDirEntry copies it as UTF-16 bytes, so
    // a decoded name must be refilled before it is encoded.
    narrowName(raw, reinterpret_cast<char *>(entry->abName));
    entryFields(*entry, [raw](size_t at, auto &v) { load(raw + at, v); });
}

size_t nameUnits(const uint8_t *raw, uint16_t *units) {
    const uint16_t length = le16(raw + 64);
    // Unlike narrowName, this rejects a bad length and leaves `units` untouched. A length of 10
    // gives 4 units and a zero at units[4]; a length of 2, the terminator alone, also returns 0.
    if (length < 2 || length > kNameFieldSize || length % 2 != 0)
        return 0;
    const size_t count = length / 2 - 1;
    for (size_t i = 0; i < count; ++i)
        units[i] = le16(raw + 2 * i);
    units[count] = 0;
    return count;
}

void encodeDirEntry(const DIRENTRY &entry, uint8_t *raw) {
    std::memset(raw, 0, kDirEntrySize);
    // Keeps the copy within the name field, however large the length is.
    const size_t bytes = entry.wNameLength <= kNameFieldSize ? entry.wNameLength : kNameFieldSize;
    std::memcpy(raw, entry.abName, bytes); // the terminating unit is zero in the entry
    putLe16(raw + 64, entry.wNameLength);
    entryFields(entry, [raw](size_t at, const auto &v) { store(raw + at, v); });
    store(raw + 124, entry.abSizeHigh);
}

void decodeEntries(const uint8_t *bytes, size_t count, uint32_t *entries) {
    // `count` is in bytes here: 10 bytes give 2 entries, and the last 2 bytes are ignored.
    for (size_t i = 0; i + 4 <= count; i += 4)
        entries[i / 4] = le32(bytes + i);
}

// `count` is in entries here, so 3 entries fill 12 bytes.
void encodeEntries(const uint32_t *entries, size_t count, uint8_t *raw) {
    for (size_t i = 0; i < count; ++i)
        putLe32(raw + 4 * i, entries[i]);
}

} // namespace kv::storage
