#include "storage/header.h"
#include "storage/source.h"

#include "storage/test_document.h"

#include <gtest/gtest.h>

namespace {

using namespace kuvet::storage;
using kuvet::test::put16;
using kuvet::test::put32;

DOCHEADER decoded(const std::vector<uint8_t> &file) {
    DOCHEADER h;
    decodeHeader(file.data(), &h);
    return h;
}

TEST(Header, DecodesEveryFieldAtItsOffset) {
    kuvet::test::TestDocument doc;
    doc.addStream("a", std::vector<uint8_t>(100, 1));
    std::vector<uint8_t> file = doc.build();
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
    EXPECT_EQ(checkHeaderFormat(h), HeaderCheck::kOk);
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
    kuvet::test::TestDocument doc;
    const std::vector<uint8_t> sound = doc.build();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = sound;
        if (c.width == 2)
            put16(file, c.offset, static_cast<uint16_t>(c.value));
        else
            put32(file, c.offset, c.value);
        EXPECT_EQ(checkHeaderFormat(decoded(file)), c.expected);
    }
}

TEST(Header, CountsAreBoundedByTheFile) {
    EXPECT_EQ(fileSectorCount(0), 0u);
    EXPECT_EQ(fileSectorCount(512), 0u);
    EXPECT_EQ(fileSectorCount(513), 1u) << "a partial last sector counts";
    EXPECT_EQ(fileSectorCount(40960), 79u);
    EXPECT_EQ(fileSectorCount(kUnknownLength), kMaxDocumentSectors);

    DOCHEADER h{};
    h.dwFatSectorCount = 1;
    EXPECT_EQ(checkHeaderCounts(h, 79), HeaderCheck::kOk);
    h.dwFatSectorCount = 0;
    EXPECT_EQ(checkHeaderCounts(h, 79), HeaderCheck::kNoFat);
    h.dwFatSectorCount = 80;
    EXPECT_EQ(checkHeaderCounts(h, 79), HeaderCheck::kFatCount);
    h.dwFatSectorCount = 1;
    h.dwMiniFatSectorCount = 0xFFFFFFFF;
    EXPECT_EQ(checkHeaderCounts(h, 79), HeaderCheck::kMiniFatCount);
    h.dwMiniFatSectorCount = 79;
    h.dwDifatSectorCount = 0x40000000;
    EXPECT_EQ(checkHeaderCounts(h, 79), HeaderCheck::kDifatCount);
}

} // namespace
