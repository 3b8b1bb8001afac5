#include "storage/header.h"

#include "storage/source.h"
#include <kuvet/storage.h>

#include <cstring>

namespace kuvet::storage {

HeaderCheck checkHeaderFormat(const DOCHEADER &header, SectorSizes accepted) {
    if (std::memcmp(header.abSignature, SIGNATURE, sizeof header.abSignature) != 0)
        return HeaderCheck::kSignature;
    if (header.wByteOrder != kByteOrderMark)
        return HeaderCheck::kByteOrder;
    const bool large =
        header.wSectorShift == kLargeSectorShift && accepted == SectorSizes::kSmallAndLarge;
    if (header.wSectorShift != kSectorShift && !large)
        return HeaderCheck::kSectorShift;
    if (large && header.wMajorVersion != kLargeSectorVersion)
        return HeaderCheck::kLargeSectorVersion;
    if (header.wMiniSectorShift != kMiniSectorShift)
        return HeaderCheck::kMiniSectorShift;
    if (header.dwMiniStreamCutoff != kMiniStreamCutoff)
        return HeaderCheck::kCutoff;
    return HeaderCheck::kOk;
}

uint64_t fileSectorCount(uint64_t length, SectorGeometry geometry) {
    const uint64_t most = maxDocumentSectors(geometry);
    if (length == kUnknownLength)
        return most;
    const uint32_t size = geometry.sectorSize;
    if (length <= size)
        return 0;
    const uint64_t sectors = (length - size + size - 1) / size;
    return sectors < most ? sectors : most;
}

HeaderCheck checkHeaderCounts(const DOCHEADER &header, uint64_t fileSectors) {
    if (header.dwFatSectorCount == 0)
        return HeaderCheck::kNoFat;
    if (header.dwFatSectorCount > fileSectors)
        return HeaderCheck::kFatCount;
    if (header.dwMiniFatSectorCount > fileSectors)
        return HeaderCheck::kMiniFatCount;
    if (header.dwDifatSectorCount > fileSectors)
        return HeaderCheck::kDifatCount;
    return HeaderCheck::kOk;
}

const char *headerCheckText(HeaderCheck check) {
    switch (check) {
    case HeaderCheck::kOk:
        return "the header is sound";
    case HeaderCheck::kSignature:
        return "the file does not start with the compound-document signature";
    case HeaderCheck::kByteOrder:
        return "the byte order mark is not 0xFFFE";
    case HeaderCheck::kSectorShift:
        return "the sectors are not 512 bytes";
    case HeaderCheck::kLargeSectorVersion:
        return "4096-byte sectors in a document that is not of major version 4";
    case HeaderCheck::kMiniSectorShift:
        return "the mini sectors are not 64 bytes";
    case HeaderCheck::kCutoff:
        return "the mini stream cutoff is not 4096";
    case HeaderCheck::kNoFat:
        return "the header counts no FAT sector";
    case HeaderCheck::kFatCount:
        return "the header counts more FAT sectors than the file holds";
    case HeaderCheck::kMiniFatCount:
        return "the header counts more MiniFAT sectors than the file holds";
    case HeaderCheck::kDifatCount:
        return "the header counts more DIFAT sectors than the file holds";
    }
    return "unknown header check";
}

} // namespace kuvet::storage
