/*
 * Checks how a compound document's header is decoded and judged, in three stages: raw bytes into a
 * DOCHEADER, then the format fields, then the sector counts against the file's length. The format
 * tests build a sound document in memory, overwrite chosen header bytes and decode the result
 * again. The count tests need no file: they work from lengths and a header filled in by hand.
 */
#include "storage/header.h"
#include "storage/source.h"

#include "storage/test_document.h"

#include <gtest/gtest.h>

namespace {

using namespace kv::storage;
using kv::test::put16;
using kv::test::put32;

// Only the pointer reaches decodeHeader, not the length, so the vector must hold a whole header.
DOCHEADER decoded(const std::vector<uint8_t> &file) {
    DOCHEADER h;
    decodeHeader(file.data(), &h);
    return h;
}

TEST(Header, DecodesEveryFieldAtItsOffset) {
    kv::test::TestDocument doc;
    // At 100 bytes the stream is below the 4096-byte cutoff, so it is stored in mini sectors; that
    // is why one MiniFAT sector is expected below.
    doc.addStream("a", std::vector<uint8_t>(100, 1));
    std::vector<uint8_t> file = doc.build();
    // Four different byte values make a wrong offset or a swapped byte order show.
    put32(file, 52, 0x11223344);
    const DOCHEADER h = decoded(file);
    EXPECT_EQ(h.wMinorVersion, 0x3E);
    EXPECT_EQ(h.wMajorVersion, 3);
    EXPECT_EQ(h.wByteOrder, 0xFFFE);
    EXPECT_EQ(h.dwFatSectorCount, 1u);
    EXPECT_EQ(h.dwFirstDirSector, doc.dirStart);
    EXPECT_EQ(h.dwTransactionSignature, 0x11223344u);
    EXPECT_EQ(h.dwMiniStreamCutoff, 4096u);
    EXPECT_EQ(h.dwFirstMiniFatSector, doc.miniFatStart);
    EXPECT_EQ(h.dwMiniFatSectorCount, 1u);
    EXPECT_EQ(h.dwFirstDifatSector, kEndOfChain);
    EXPECT_EQ(checkHeaderFormat(h, SectorSizes::kSmallOnly), HeaderCheck::kOk);
}

TEST(Header, FormatChecksLookOnlyAtWhatMatters) {
    struct Case {
        const char *what;
        size_t offset;
        int width;
        uint32_t value;
        HeaderCheck expected;
    } cases[] = {
        {"major version 4 with 512-byte sectors", 26, 2, 4, HeaderCheck::kOk},
        {"any minor version", 24, 2, 0x3B, HeaderCheck::kOk},
        {"reserved bytes and class id", 8, 4, 0xDEADBEEF, HeaderCheck::kOk},
        {"signature", 0, 4, 0xE011CFD1, HeaderCheck::kSignature},
        {"byte order", 28, 2, 0xFEFF, HeaderCheck::kByteOrder},
        {"sector shift 12", 30, 2, 12, HeaderCheck::kSectorShift},
        {"mini sector shift 7", 32, 2, 7, HeaderCheck::kMiniSectorShift},
        {"cutoff 4095", 56, 4, 4095, HeaderCheck::kCutoff},
    };
    kv::test::TestDocument doc;
    const std::vector<uint8_t> sound = doc.build();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = sound;
        // Width matters: a 32-bit write at offset 24 would also overwrite the major version at 26.
        if (c.width == 2)
            put16(file, c.offset, static_cast<uint16_t>(c.value));
        else
            put32(file, c.offset, c.value);
        EXPECT_EQ(checkHeaderFormat(decoded(file), SectorSizes::kSmallOnly), c.expected);
        // Shift 12 is left out because its answer changes once large sectors are allowed: this
        // document has major version 3, so the refusal becomes kLargeSectorVersion.
        if (c.expected != HeaderCheck::kSectorShift) {
            EXPECT_EQ(checkHeaderFormat(decoded(file), SectorSizes::kSmallAndLarge), c.expected);
        }
    }
}

// 4096-byte sectors, where the caller takes them, come only with major
// version 4; no other shift is taken.
TEST(Header, LargeSectorsNeedMajorVersion4) {
    struct Case {
        uint16_t shift, major;
        HeaderCheck expected;
    } cases[] = {
        {12, 4, HeaderCheck::kOk},
        {12, 3, HeaderCheck::kLargeSectorVersion},
        {12, 5, HeaderCheck::kLargeSectorVersion},
        {9, 4, HeaderCheck::kOk},
        {10, 4, HeaderCheck::kSectorShift},
        {13, 4, HeaderCheck::kSectorShift},
    };
    kv::test::TestDocument doc;
    const std::vector<uint8_t> sound = doc.build();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shift * 100 + c.major);
        std::vector<uint8_t> file = sound;
        put16(file, 30, c.shift);
        put16(file, 26, c.major);
        EXPECT_EQ(checkHeaderFormat(decoded(file), SectorSizes::kSmallAndLarge), c.expected);
        // Shift 9 passes in both modes. Every other shift here is refused when only small sectors
        // are taken, even 12 with major version 4.
        if (c.shift != 9) {
            EXPECT_EQ(checkHeaderFormat(decoded(file), SectorSizes::kSmallOnly),
                      HeaderCheck::kSectorShift);
        }
    }
}

TEST(Header, CountsAreBoundedByTheFile) {
    // The argument is a shift: 9 gives 512-byte sectors, 12 gives 4096. The header's own sector is
    // not counted, so 40960 bytes give 80 - 1 = 79 small sectors or 10 - 1 = 9 large ones.
    const SectorGeometry small = geometryOf(9), large = geometryOf(12);
    EXPECT_EQ(fileSectorCount(0, small), 0u);
    EXPECT_EQ(fileSectorCount(512, small), 0u);
    EXPECT_EQ(fileSectorCount(513, small), 1u) << "a partial last sector counts";
    EXPECT_EQ(fileSectorCount(40960, small), 79u);
    EXPECT_EQ(fileSectorCount(kUnknownLength, small), maxDocumentSectors(small));
    EXPECT_EQ(fileSectorCount(4096, large), 0u) << "the header sector is 4096 bytes long";
    EXPECT_EQ(fileSectorCount(4097, large), 1u);
    EXPECT_EQ(fileSectorCount(40960, large), 9u);
    EXPECT_EQ(maxDocumentSectors(large), 524286u);
    // A file's own length counts however large it is: documents pass 2 GB.
    EXPECT_EQ(fileSectorCount(uint64_t{3} << 30, small), (uint64_t{3} << 21) - 1);
    // 2^60 / 4096 is 2^48 sectors, more than a 32-bit sector number can name, so the count stops
    // at kMostSectors.
    EXPECT_EQ(fileSectorCount(uint64_t{1} << 60, large), kMostSectors);

    DOCHEADER h{};
    h.dwFatSectorCount = 1;
    EXPECT_EQ(checkHeaderCounts(h, 79), HeaderCheck::kOk);
    h.dwFatSectorCount = 0;
    EXPECT_EQ(checkHeaderCounts(h, 79), HeaderCheck::kNoFat);
    // One more than the 79 sectors of the file, the smallest count that is too large.
    h.dwFatSectorCount = 80;
    EXPECT_EQ(checkHeaderCounts(h, 79), HeaderCheck::kFatCount);
    h.dwFatSectorCount = 1;
    h.dwMiniFatSectorCount = 0xFFFFFFFF;
    EXPECT_EQ(checkHeaderCounts(h, 79), HeaderCheck::kMiniFatCount);
    // A count equal to the bound passes, so the check goes on to the DIFAT count.
    h.dwMiniFatSectorCount = 79;
    h.dwDifatSectorCount = 0x40000000;
    EXPECT_EQ(checkHeaderCounts(h, 79), HeaderCheck::kDifatCount);
}

} // namespace
