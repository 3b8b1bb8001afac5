#include "storage/header.h"

#include "port/last_reason.h"
#include "storage/source.h"
#include <kuvet/storage.h>

#include <cstring>

namespace kv::storage {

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
    if (length == kUnknownLength)
        return maxDocumentSectors(geometry);
    const uint32_t size = geometry.sectorSize;
    if (length <= size)
        return 0;
    const uint64_t sectors = (length - size + size - 1) / size;
    return sectors < kMostSectors ? sectors : kMostSectors;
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

namespace {

// The size a shift gives, or 0 when the shift is too large to mean one.
unsigned long long shiftedSize(uint16_t shift) {
    return shift < 32 ? 1ull << shift : 0;
}

} // namespace

void explainHeaderCheck(HeaderCheck check, const DOCHEADER &h, uint64_t fileSectors) {
    const auto sectors = static_cast<unsigned long long>(fileSectors);
    const int32_t unsupported = KUVET_REASON_STORAGE_UNSUPPORTED;
    const int32_t damaged = KUVET_REASON_STORAGE_DAMAGED;
    switch (check) {
    case HeaderCheck::kOk:
        return;
    case HeaderCheck::kSignature:
        kv::setReason(KUVET_REASON_STORAGE_NOT_DOCUMENT, KUVET_STATUS_FAILED, 0,
                      "not a compound document: the file does not start with D0 CF 11 E0 "
                      "A1 B1 1A E1");
        return;
    case HeaderCheck::kByteOrder:
        kv::setReason(unsupported, KUVET_STATUS_FAILED, 0, "byte order mark 0x%04X is not 0xFFFE",
                      h.wByteOrder);
        return;
    case HeaderCheck::kSectorShift:
        if (shiftedSize(h.wSectorShift) != 0)
            kv::setReason(unsupported, KUVET_STATUS_FAILED, 0, "sector shift %u: %llu-byte sectors",
                          h.wSectorShift, shiftedSize(h.wSectorShift));
        else
            kv::setReason(unsupported, KUVET_STATUS_FAILED, 0, "sector shift %u", h.wSectorShift);
        return;
    case HeaderCheck::kLargeSectorVersion:
        kv::setReason(unsupported, KUVET_STATUS_FAILED, 0,
                      "4096-byte sectors in a document of major version %u, not 4",
                      h.wMajorVersion);
        return;
    case HeaderCheck::kMiniSectorShift:
        if (shiftedSize(h.wMiniSectorShift) != 0)
            kv::setReason(unsupported, KUVET_STATUS_FAILED, 0,
                          "mini sector shift %u: %llu-byte mini sectors", h.wMiniSectorShift,
                          shiftedSize(h.wMiniSectorShift));
        else
            kv::setReason(unsupported, KUVET_STATUS_FAILED, 0, "mini sector shift %u",
                          h.wMiniSectorShift);
        return;
    case HeaderCheck::kCutoff:
        kv::setReason(unsupported, KUVET_STATUS_FAILED, 0, "mini stream cutoff %u is not 4096",
                      h.dwMiniStreamCutoff);
        return;
    case HeaderCheck::kNoFat:
        kv::setReason(damaged, KUVET_STATUS_FAILED, 0, "the header counts no FAT sector");
        return;
    case HeaderCheck::kFatCount:
        kv::setReason(damaged, KUVET_STATUS_FAILED, 0,
                      "the header counts %u FAT sectors in a file of %llu sectors",
                      h.dwFatSectorCount, sectors);
        return;
    case HeaderCheck::kMiniFatCount:
        kv::setReason(damaged, KUVET_STATUS_FAILED, 0,
                      "the header counts %u MiniFAT sectors in a file of %llu sectors",
                      h.dwMiniFatSectorCount, sectors);
        return;
    case HeaderCheck::kDifatCount:
        kv::setReason(damaged, KUVET_STATUS_FAILED, 0,
                      "the header counts %u DIFAT sectors in a file of %llu sectors",
                      h.dwDifatSectorCount, sectors);
        return;
    }
}

} // namespace kv::storage
