#include "storage/record_encoding.h"

#include <cstring>

namespace kuvet::storage {

void encodeHeader(const DOCHEADER &header, uint8_t *raw) {
    std::memcpy(raw, header.abSignature, 8);
    std::memcpy(raw + 8, header.abClassId, 16);
    putLe16(raw + 24, header.wMinorVersion);
    putLe16(raw + 26, header.wMajorVersion);
    putLe16(raw + 28, header.wByteOrder);
    putLe16(raw + 30, header.wSectorShift);
    putLe16(raw + 32, header.wMiniSectorShift);
    std::memcpy(raw + 34, header.abReserved, 6);
    std::memcpy(raw + 40, header.abDirSectorCount, 4);
    putLe32(raw + 44, header.dwFatSectorCount);
    putLe32(raw + 48, header.dwFirstDirSector);
    putLe32(raw + 52, header.dwTransactionSignature);
    putLe32(raw + 56, header.dwMiniStreamCutoff);
    putLe32(raw + 60, header.dwFirstMiniFatSector);
    putLe32(raw + 64, header.dwMiniFatSectorCount);
    putLe32(raw + 68, header.dwFirstDifatSector);
    putLe32(raw + 72, header.dwDifatSectorCount);
}

namespace {

void putReal(uint8_t *p, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putLe32(p, static_cast<uint32_t>(bits));
    putLe32(p + 4, static_cast<uint32_t>(bits >> 32));
}

} // namespace

void encodeDirEntry(const DIRENTRY &entry, uint8_t *raw) {
    std::memset(raw, 0, kDirEntrySize);
    size_t chars = strnlen(reinterpret_cast<const char *>(entry.abName), kMaxNameChars);
    for (size_t i = 0; i < chars; ++i)
        raw[2 * i] = entry.abName[i]; // high bytes stay zero, as does the terminating unit
    putLe16(raw + 64, static_cast<uint16_t>((chars + 1) * 2));
    raw[66] = entry.bObjectType;
    raw[67] = entry.bColor;
    putLe32(raw + 68, entry.dwLeftSibling);
    putLe32(raw + 72, entry.dwRightSibling);
    putLe32(raw + 76, entry.dwChild);
    std::memcpy(raw + 80, entry.abClassId, 16);
    putLe32(raw + 96, entry.dwStateBits);
    putReal(raw + 100, entry.dCreationTime);
    putReal(raw + 108, entry.dModifiedTime);
    putLe32(raw + 116, entry.dwStartSector);
    putLe32(raw + 120, entry.dwStreamSize);
    std::memcpy(raw + 124, entry.abSizeHigh, 4);
}

void encodeEntries(const uint32_t *entries, size_t count, uint8_t *raw) {
    for (size_t i = 0; i < count; ++i)
        putLe32(raw + 4 * i, entries[i]);
}

} // namespace kuvet::storage
