/*
 * Decides whether a decoded header can be used and turns a refusal into the thread's reason. The
 * format check has to pass first, because the sector shift it accepts gives the geometry by which
 * fileSectorCount divides the file's length. That sector count is then the bound for the table
 * sizes in checkHeaderCounts. Both checks return the first fault they meet and set no reason
 * themselves; explainHeaderCheck does that from the result, the header and the sector count.
 */
#include "storage/header.h"
#include "storage/reasons.h"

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
    // When only small sectors are accepted, large stays false and a shift of 12 is refused as a
    // sector shift, before its version is looked at.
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
    // Has to come before the subtraction: the length is unsigned, and one below a sector would
    // wrap round to a huge count.
    if (length <= size)
        return 0;
    // Takes off the header sector and rounds up: 1025 bytes in 512-byte sectors give (513 + 511) /
    // 512 = 2, one whole sector and one of a single byte.
    const uint64_t sectors = (length - size + size - 1) / size;
    return sectors < kMostSectors ? sectors : kMostSectors;
}

HeaderCheck checkHeaderCounts(const DOCHEADER &header, uint64_t fileSectors) {
    // Only the FAT count must not be 0; a document may do without MiniFAT and DIFAT sectors.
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
    // The shift is any 16-bit value from the file, and shifting a 64-bit number by 64 or more is
    // undefined. A shift of 12 gives 4096, one of 40 gives 0.
    return shift < 32 ? 1ull << shift : 0;
}

} // namespace

void explainHeaderCheck(HeaderCheck check, const DOCHEADER &h, uint64_t fileSectors) {
    const auto sectors = static_cast<unsigned long long>(fileSectors);
    using R = StorageReason;
    // Only the three count cases report the sector count, so after a format refusal the caller may
    // pass one it never worked out.
    switch (check) {
    case HeaderCheck::kOk:
        return;
    case HeaderCheck::kSignature:
        failBecause(R::kNoSignature);
        return;
    case HeaderCheck::kByteOrder:
        failBecause(R::kByteOrder, h.wByteOrder);
        return;
    case HeaderCheck::kSectorShift:
        if (shiftedSize(h.wSectorShift) != 0)
            failBecause(R::kSectorShiftSized, h.wSectorShift, shiftedSize(h.wSectorShift));
        else
            failBecause(R::kSectorShift, h.wSectorShift);
        return;
    case HeaderCheck::kLargeSectorVersion:
        failBecause(R::kLargeSectorVersion, h.wMajorVersion);
        return;
    case HeaderCheck::kMiniSectorShift:
        if (shiftedSize(h.wMiniSectorShift) != 0)
            failBecause(R::kMiniSectorShiftSized, h.wMiniSectorShift,
                        shiftedSize(h.wMiniSectorShift));
        else
            failBecause(R::kMiniSectorShift, h.wMiniSectorShift);
        return;
    case HeaderCheck::kCutoff:
        failBecause(R::kCutoff, h.dwMiniStreamCutoff);
        return;
    case HeaderCheck::kNoFat:
        failBecause(R::kNoFatSector);
        return;
    case HeaderCheck::kFatCount:
        failBecause(R::kFatCount, h.dwFatSectorCount, sectors);
        return;
    case HeaderCheck::kMiniFatCount:
        failBecause(R::kMiniFatCount, h.dwMiniFatSectorCount, sectors);
        return;
    case HeaderCheck::kDifatCount:
        failBecause(R::kDifatCount, h.dwDifatSectorCount, sectors);
        return;
    }
}

} // namespace kv::storage
