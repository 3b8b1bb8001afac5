// Every file of the shared corpus, read through the library: the tree, the
// sizes and the SHA-256 of every stream as the manifest gives them, or a
// refusal where the manifest says the reader refuses.
#include "storage/corpus.h"
#include "storage/test_document.h"

#include <kuvet/status.h>

#include <gtest/gtest.h>

namespace {

using namespace kv::test;
using kv::test::get32;
using kv::test::put32;

// The whole tree below an opened root as the manifest gives it; closes the
// root.
void expectManifestTree(uintptr_t root, const CorpusFile &f) {
    ASSERT_NE(root, 0u);
    bool complete = false;
    const Tree tree = readTree(root, &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(compareTrees(f.tree, tree), "");
    EXPECT_EQ(qelCloseStorage(root), 0);
}

TEST(CfbCorpus, EveryFileReadsAsTheManifestSays) {
    if (cfbCorpusDir().empty())
        GTEST_SKIP() << "the shared corpus (" KUVET_SHARED_DIR "/corpus/cfb) is not here";
    const std::vector<CorpusFile> corpus = loadCfbCorpus();
    ASSERT_GE(corpus.size(), 26u);
    for (const CorpusFile &f : corpus) {
        SCOPED_TRACE(f.name);
        ContainerStream c(readFile(f.file), Container::kPath);
        const uintptr_t root = qelOpenStorage(c.handle(), "Root Entry");
        if (!f.expectOpen) {
            EXPECT_EQ(root, 0u) << "refused by design: " << f.why;
            if (root != 0)
                qelCloseStorage(root);
            continue;
        }
        expectManifestTree(root, f);
    }
}

// The version-4 open reads what qelOpenStorage reads and the documents of
// 4096-byte sectors too, from every kind of container.
TEST(CfbCorpus, TheVersion4OpenReadsEveryFile) {
    if (cfbCorpusDir().empty())
        GTEST_SKIP() << "the shared corpus (" KUVET_SHARED_DIR "/corpus/cfb) is not here";
    int large = 0;
    for (const CorpusFile &f : loadCfbCorpus()) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(f.v4Opens);
        for (const Container kind : {Container::kPath, Container::kMemory, Container::kCallback}) {
            ContainerStream c(readFile(f.file), kind);
            const uintptr_t root = qelOpenStorageV4(c.handle(), "Root Entry");
            expectManifestTree(root, f);
        }
        large += f.expectOpen ? 0 : 1;
    }
    EXPECT_GE(large, 1) << "the corpus holds a document of 4096-byte sectors";
}

// In a version-4 document the size has a high half, and it is part of the
// size: the listing gives it, qelOpenEntry64 reads that far (here the chain
// ends first: a short read), the calls of the interface stop at 2^31 - 1.
// (Version 3 ignores it: the corpus's excel95__Test95.xls has three streams
// with garbage there, and reads.)
TEST(CfbCorpus, AHighSizeHalfIsPartOfAVersion4Size) {
    if (cfbCorpusDir().empty())
        GTEST_SKIP() << "the shared corpus (" KUVET_SHARED_DIR "/corpus/cfb) is not here";
    Bytes file = readFile(cfbCorpusDir() + "/files/gsf_v4_4096.cfb");
    const uint32_t firstDir = get32(file, 48);
    const size_t big = (size_t{firstDir} + 1) * 4096 + 4 * 128; // entry 4: Big, 70000 bytes
    ASSERT_EQ(file[big], 'B');
    put32(file, big + 124, 1);
    const uint64_t size = (uint64_t{1} << 32) + 70000;
    ContainerStream c(file, Container::kMemory);
    EXPECT_EQ(qelOpenStorage(c.handle(), "Root Entry"), 0u) << "4096-byte sectors";
    const uintptr_t root = qelOpenStorageV4(c.handle(), "Root Entry");
    ASSERT_NE(root, 0u);
    struct Seen {
        uint32_t sizeHigh = 0;
        int32_t damaged = -1;
    } seen;
    qelEnumStorageEntries(
        root,
        [](void *context, const QELENTRYINFO *e) -> int32_t {
            if (e->entry == 4)
                *static_cast<Seen *>(context) = Seen{e->sizeHigh, e->damaged};
            return 0;
        },
        &seen);
    EXPECT_EQ(seen.sizeHigh, 1u);
    EXPECT_EQ(seen.damaged, 0);

    const uintptr_t whole = qelOpenEntry64(root, 4, QEL_STGTY_STREAM);
    ASSERT_NE(whole, 0u);
    EXPECT_EQ(qelStreamSize64(whole), static_cast<int64_t>(size));
    EXPECT_EQ(qelSeekStream64(whole, 0, QEL_SEEK_END), static_cast<int64_t>(size));
    EXPECT_EQ(qelSeekStream64(whole, 5000, QEL_SEEK_SET), 5000);
    EXPECT_EQ(readAll(whole).size(), 18u * 4096 - 5000) << "the chain's 18 sectors";
    KUVETREASON reason{};
    GetLastReason(&reason);
    EXPECT_STREQ(reason.szText, "the FAT chain of stream #4 ends after 18 of its 1048594 sectors");
    qelCloseStream(whole);

    const uintptr_t limited = qelOpenStream(root, "Big");
    ASSERT_NE(limited, 0u);
    EXPECT_EQ(qelSeek(limited, 0, QEL_SEEK_END), 0x7FFFFFFF) << "the interface's limit";
    EXPECT_EQ(qelSeekStream64(limited, 0, QEL_SEEK_END), 0x7FFFFFFF);
    qelCloseStream(limited);
    EXPECT_EQ(qelCloseStorage(root), 0);
}

// A read that stops at a sector outside the file is explained in the
// document's own sector size: with 4096-byte sectors the chain still holds
// the sector the read stopped at.
TEST(CfbCorpus, AShortVersion4ReadIsExplainedInItsSectorSize) {
    if (cfbCorpusDir().empty())
        GTEST_SKIP() << "the shared corpus (" KUVET_SHARED_DIR "/corpus/cfb) is not here";
    Bytes file = readFile(cfbCorpusDir() + "/files/gsf_v4_4096.cfb");
    constexpr size_t kSector = 4096;
    const uint32_t fatSector = get32(file, 76);
    auto fatEntry = [&](uint32_t sector) { return (fatSector + 1) * kSector + 4 * sector; };
    const uint32_t fileSectors = static_cast<uint32_t>(file.size() / kSector - 1);
    // Big (entry 4, 70000 bytes: 18 sectors) from its start: its fourth
    // sector's link goes past the end of the file, inside the FAT.
    const size_t bigEntry = (get32(file, 48) + 1) * kSector + 4 * 128;
    ASSERT_EQ(file[bigEntry], 'B');
    uint32_t sector = get32(file, bigEntry + 116);
    for (int i = 0; i < 3; ++i)
        sector = get32(file, fatEntry(sector));
    put32(file, fatEntry(sector), fileSectors + 3);
    ContainerStream c(file, Container::kMemory);
    const uintptr_t root = qelOpenStorageV4(c.handle(), "Root Entry");
    ASSERT_NE(root, 0u);
    const uintptr_t big = qelOpenStream(root, "Big");
    ASSERT_NE(big, 0u);
    EXPECT_EQ(readAll(big).size(), 4 * kSector);
    KUVETREASON reason{};
    GetLastReason(&reason);
    EXPECT_STREQ(reason.szText,
                 "stream Big ends at its byte 16384: its sector lies beyond the end of the file");
    qelCloseStream(big);
    EXPECT_EQ(qelCloseStorage(root), 0);
}

} // namespace
