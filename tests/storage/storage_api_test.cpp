// Opening storages and reading streams through the exported API, over every
// kind of container.
#include "storage/containers.h"
#include "storage/test_document.h"

#include "io/stream_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace kv::test;

// A document with a bit of everything, kept small: streams on both sides of
// the mini-stream cutoff, storages two deep, an empty stream.
struct Sample {
    TestDocument doc;
    // Each stream has its own pattern seed, so bytes taken from another stream do not compare
    // equal.
    Bytes small = patternBytes(300, 1);
    // 5000 bytes take ten 512-byte sectors, numbered 0 to 9, with the last one partly filled.
    Bytes big = patternBytes(5000, 2);
    // 4095 is the largest size kept in the mini stream, and 4096 the smallest kept in regular
    // sectors.
    Bytes b4095 = patternBytes(4095, 3);
    Bytes b4096 = patternBytes(4096, 4);
    Bytes inner = patternBytes(77, 5);
    Bytes file;

    Sample() {
        // The order of these calls matters to other tests: Small must be the first mini stream and
        // Big the first regular one, so that both chains start at sector 0.
        const uint32_t s = doc.addStream("Small", small);
        const uint32_t b = doc.addStream("Big", big);
        const uint32_t c = doc.addStream("Cut4095", b4095);
        const uint32_t d = doc.addStream("Cut4096", b4096);
        const uint32_t e = doc.addStream("Empty", {});
        const uint32_t sub = doc.addEntry({"SubStorage", 1});
        const uint32_t deep = doc.addEntry({"Deeper", 1});
        const uint32_t leaf = doc.addStream("Leaf", inner);
        // The listing test relies on this order, with Small first and SubStorage last of six.
        // Deeper and Leaf hang lower and are not children of the root.
        doc.hang(0, {s, b, c, d, e, sub});
        doc.hang(sub, {deep});
        doc.hang(deep, {leaf});
        file = doc.build();
    }
};

class StorageOverContainer : public ::testing::TestWithParam<Container> {};

TEST_P(StorageOverContainer, EveryStreamReadsBackItsBytes) {
    Sample s;
    ContainerStream c(s.file, GetParam());
    const uintptr_t root = qelOpenStorage(c.handle(), "Root Entry");
    ASSERT_NE(root, 0u);
    bool found = false;
    EXPECT_EQ(readPath(root, "Small", &found), s.small);
    EXPECT_EQ(readPath(root, "Big", &found), s.big);
    EXPECT_EQ(readPath(root, "Cut4095", &found), s.b4095);
    EXPECT_EQ(readPath(root, "Cut4096", &found), s.b4096);
    EXPECT_EQ(readPath(root, "Empty", &found), Bytes{});
    // Empty bytes alone would not show that the stream exists, so found is checked as well.
    EXPECT_TRUE(found);
    EXPECT_EQ(readPath(root, "SubStorage/Deeper/Leaf", &found), s.inner);
    EXPECT_TRUE(found);
    EXPECT_EQ(qelCloseStorage(root), 0);
}

// Interleaves reads of two regular streams and a mini stream that share one container. Each must
// keep its own position, whatever the others did in between.
TEST_P(StorageOverContainer, TwoStreamsReadInTurnKeepTheirOwnPlaces) {
    Sample s;
    ContainerStream c(s.file, GetParam());
    // The name does not matter when the handle is a container: "", "Root Entry" and "x" all open
    // the root in these tests.
    const uintptr_t root = qelOpenStorage(c.handle(), "");
    ASSERT_NE(root, 0u);
    const uintptr_t a = qelOpenStream(root, "Big");
    const uintptr_t b = qelOpenStream(root, "Cut4096");
    const uintptr_t m = qelOpenStream(root, "Small");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_NE(m, 0u);
    Bytes ra, rb, rm;
    // 97 divides neither 512 nor 64, so pieces keep straddling sector borders at changing places.
    uint8_t piece[97];
    // 60 rounds ask for 5820 bytes, more than the longest stream. Big ends in round 52, which
    // gives the 53 bytes after 51 * 97 = 4947, and later rounds add nothing.
    for (int i = 0; i < 60; ++i) {
        for (auto [h, out] : {std::pair{a, &ra}, std::pair{b, &rb}, std::pair{m, &rm}}) {
            const int32_t got = qelRead(h, piece, sizeof piece);
            // A failed read adds nothing either, and then shows up as a short result in the
            // comparisons below.
            out->insert(out->end(), piece, piece + (got > 0 ? got : 0));
        }
    }
    EXPECT_EQ(ra, s.big);
    EXPECT_EQ(rb, s.b4096);
    EXPECT_EQ(rm, s.small);
    qelCloseStream(a);
    qelCloseStream(b);
    qelCloseStream(m);
    EXPECT_EQ(qelCloseStorage(root), 0);
    // The container still reads from its own buffer as before.
    uint8_t signature[8];
    ASSERT_EQ(qelSeek(c.handle(), 0, QEL_SEEK_SET), 0);
    ASSERT_EQ(qelRead(c.handle(), signature, 8), 8);
    EXPECT_EQ(std::memcmp(signature, SIGNATURE, 8), 0);
}

// Each case changes one header field in a fresh copy of the file. The open must fail, and the
// container must still seek and read as a plain file afterwards.
TEST_P(StorageOverContainer, RefusedHeadersLeaveTheContainerAsItWas) {
    struct Case {
        const char *what;
        size_t offset;
        int width;
        uint32_t value;
    } cases[] = {
        {"signature", 0, 4, 0x12345678},
        {"byte order", 28, 2, 0xFEFF},
        {"sector shift 12", 30, 2, 12},
        {"mini sector shift 7", 32, 2, 7},
        {"cutoff 4095", 56, 4, 4095},
        {"no FAT sector", 44, 4, 0},
        {"FAT count past the file", 44, 4, 1000},
        {"MiniFAT count past the file", 64, 4, 0x10000000},
        {"DIFAT count past the file", 72, 4, 0xFFFFFFFF},
    };
    Sample s;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Bytes file = s.file;
        // The width is kept because writing four bytes into a two-byte field would also change the
        // field after it.
        if (k.width == 2)
            put16(file, k.offset, static_cast<uint16_t>(k.value));
        else
            put32(file, k.offset, k.value);
        ContainerStream c(file, GetParam());
        EXPECT_EQ(qelOpenStorage(c.handle(), "Root Entry"), 0u);
        uint8_t head[4];
        EXPECT_EQ(qelSeek(c.handle(), 28, QEL_SEEK_SET), 28);
        EXPECT_EQ(qelRead(c.handle(), head, 4), 4);
        // Compared with the changed copy and not with the sample, since the byte order case alters
        // these very bytes.
        EXPECT_EQ(std::memcmp(head, file.data() + 28, 4), 0);
    }
    // A version-4 header with 512-byte sectors is read like any other.
    Bytes v4 = s.file;
    // Offset 26 is the major version. Version 4 normally goes with 4096-byte sectors, but the
    // sector shift is left at 512 here.
    put16(v4, 26, 4);
    ContainerStream c(v4, GetParam());
    const uintptr_t root = qelOpenStorage(c.handle(), "x");
    EXPECT_NE(root, 0u);
    qelCloseStorage(root);
}

INSTANTIATE_TEST_SUITE_P(Containers, StorageOverContainer, ::testing::ValuesIn(kAllContainers),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so spaces have to be replaced.
                             std::string n = containerName(info.param);
                             for (char &ch : n)
                                 if (ch == ' ')
                                     ch = '_';
                             return n;
                         });

class OpenedSample : public ::testing::Test {
  protected:
    // Declared before the container, which is built from its file bytes.
    Sample s;
    ContainerStream c{s.file, Container::kPath};
    uintptr_t root = 0;
    void SetUp() override {
        root = qelOpenStorage(c.handle(), "Root Entry");
        ASSERT_NE(root, 0u);
    }
    // Closing must succeed after every test, so a test must neither close root itself nor let a
    // refused call free it.
    void TearDown() override { EXPECT_EQ(qelCloseStorage(root), 0); }
};

// A lookup goes one level at a time: Leaf is reached only by opening SubStorage and then Deeper,
// and not straight from the root.
TEST_F(OpenedSample, NamesAreCaseBlindAndOnlyDirectChildrenAreFound) {
    const uintptr_t sub = qelOpenStorage(root, "SUBSTORAGE");
    ASSERT_NE(sub, 0u);
    EXPECT_EQ(qelOpenStorage(root, "Deeper"), 0u) << "two levels down";
    EXPECT_EQ(qelOpenStream(root, "Leaf"), 0u);
    const uintptr_t deeper = qelOpenStorage(sub, "deeper");
    ASSERT_NE(deeper, 0u);
    const uintptr_t leaf = qelOpenStream(deeper, "LEAF");
    ASSERT_NE(leaf, 0u);
    EXPECT_EQ(readAll(leaf), s.inner);
    qelCloseStream(leaf);
    EXPECT_EQ(qelCloseStorage(deeper), 0);
    EXPECT_EQ(qelCloseStorage(sub), 0);
}

// Opening by name does not check the entry's type, unlike opening by number. The handle is valid
// but has nothing below it.
TEST_F(OpenedSample, AStreamOpenedAsAStorageHoldsNothing) {
    const uintptr_t odd = qelOpenStorage(root, "Small");
    ASSERT_NE(odd, 0u);
    EXPECT_EQ(qelOpenStream(odd, "Small"), 0u);
    // With no children to visit, the null callback is not needed and the count is 0.
    EXPECT_EQ(qelEnumStorage(odd, nullptr, nullptr), 0);
    EXPECT_EQ(qelCloseStorage(odd), 0);
    // And a storage opened as a stream reads its size, 0.
    const uintptr_t sub = qelOpenStream(root, "SubStorage");
    ASSERT_NE(sub, 0u);
    EXPECT_EQ(readAll(sub), Bytes{});
    qelCloseStream(sub);
}

// The kind of handle decides: a container opens storages but not streams, and a stream opens
// neither.
TEST_F(OpenedSample, StreamsOpenOnlyFromStorages) {
    EXPECT_EQ(qelOpenStream(c.handle(), "Small"), 0u) << "the container";
    const uintptr_t st = qelOpenStream(root, "Small");
    ASSERT_NE(st, 0u);
    EXPECT_EQ(qelOpenStream(st, "Small"), 0u) << "a stream";
    EXPECT_EQ(qelOpenStorage(st, "Small"), 0u) << "a stream is no container of a document";
    qelCloseStream(st);
    EXPECT_EQ(qelOpenStream(root, "Missing"), 0u);
    EXPECT_EQ(qelOpenStream(0, "Small"), 0u);
    EXPECT_EQ(qelOpenStorage(0, ""), 0u);
}

TEST_F(OpenedSample, ReadsCrossSectorsAtTheRightPlaces) {
    const uintptr_t big = qelOpenStream(root, "Big");
    uint8_t buffer[600];
    // Bytes 0 to 599 cross the sector border at 512.
    ASSERT_EQ(qelRead(big, buffer, 600), 600);
    EXPECT_EQ(Bytes(buffer, buffer + 600), Bytes(s.big.begin(), s.big.begin() + 600));
    ASSERT_EQ(qelSeek(big, 4990, QEL_SEEK_SET), 4990);
    // 4990 + 100 would pass the size of 5000, so 10 bytes come back. The sector itself goes on to
    // 5120, and that padding must not be read.
    EXPECT_EQ(qelRead(big, buffer, 100), 10) << "only up to the size";
    EXPECT_EQ(qelRead(big, buffer, 100), 0) << "at the end";
    qelCloseStream(big);
}

// Origin 0 counts from the start, 1 from the current place and 2 backwards from the end, so {3, 2}
// gives 300 - 3 = 297. Results are clamped to 0..300: {-3, 2} would be 303 and gives 300, {400, 2}
// would be -100 and gives 0.
TEST_F(OpenedSample, SeeksWithEveryOrigin) {
    const uintptr_t st = qelOpenStream(root, "Small"); // 300 bytes
    ASSERT_NE(st, 0u);
    struct Case {
        int32_t offset, origin, expected;
    } cases[] = {
        {10, 0, 10}, {0, 1, 10},   {5, 1, 15}, {-20, 1, 0},   {0, 2, 300},
        {3, 2, 297}, {-3, 2, 300}, {-5, 0, 0}, {301, 0, 300}, {1000, 1, 300},
        {400, 2, 0}, {7, 7, -1},   {0, 1, 0},
    };
    qelSeek(st, 0, 0);
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.offset << "," << k.origin);
        // Starts the unknown origin from 0, so that the last row, {0, 1}, shows that the refused
        // seek did not move the place.
        if (k.expected == -1)
            qelSeek(st, 0, 0);
        EXPECT_EQ(qelSeek(st, k.offset, k.origin), k.expected);
    }
    ASSERT_EQ(qelSeek(st, 3, 2), 297);
    uint8_t tail[10];
    ASSERT_EQ(qelRead(st, tail, 10), 3);
    EXPECT_EQ(Bytes(tail, tail + 3), Bytes(s.small.end() - 3, s.small.end()));
    qelCloseStream(st);
}

TEST_F(OpenedSample, TypedReadsSeeTheStreamsBytes) {
    const uintptr_t st = qelOpenStream(root, "Big");
    qelSetDataFormat(st, QEL_BIG_ENDIAN, 0);
    uint32_t v[2];
    // The first value takes bytes 510 to 513 and so is put together from two sectors.
    ASSERT_EQ(qelSeek(st, 510, 0), 510);
    // The result counts values, not bytes.
    ASSERT_EQ(qelReadLong(st, v, 2), 2);
    EXPECT_EQ(v[0], get32be(s.big, 510));
    EXPECT_EQ(v[1], get32be(s.big, 514));
    qelCloseStream(st);
}

TEST_F(OpenedSample, ListingGivesEachEntryOnceInTreeOrder) {
    const std::vector<Listed> top = listStorage(root);
    ASSERT_EQ(top.size(), 6u);
    EXPECT_EQ(top[0].name, "Small");
    EXPECT_EQ(top[0].type, QEL_STGTY_STREAM);
    EXPECT_EQ(top[0].size, 300u);
    EXPECT_EQ(top[5].name, "SubStorage");
    EXPECT_EQ(top[5].type, QEL_STGTY_STORAGE);
    int32_t seen = 0;
    EXPECT_EQ(qelEnumStorage(
                  root,
                  [](void *c, uint32_t, const char *, int32_t, uint32_t) -> int32_t {
                      // The callback returns 1 on its second call, which ends the listing. The
                      // expected 2 is therefore the number of entries visited and not the
                      // callback's own result.
                      return ++*static_cast<int32_t *>(c) == 2;
                  },
                  &seen),
              2)
        << "stops when visit says so";
    // A wrong handle gives -1, which cannot be taken for an empty storage's 0.
    EXPECT_EQ(qelEnumStorage(c.handle(), nullptr, nullptr), -1) << "not a storage";
    EXPECT_EQ(qelEnumStorage(0, nullptr, nullptr), -1);
}

TEST_F(OpenedSample, CallsGivenTheWrongHandleFailAndFreeNothing) {
    const uintptr_t st = qelOpenStream(root, "Small");
    ASSERT_NE(st, 0u);
    uint8_t b[4];
    // None of these handles was made by the document reader itself, so its direct calls must
    // refuse them all.
    for (uintptr_t wrong : {st, root, c.handle()}) {
        EXPECT_EQ(docRead(wrong, b, 4), -1);
        EXPECT_EQ(docSeek(wrong, 0, 0), -1);
        EXPECT_EQ(docClose(wrong), -1);
    }
    EXPECT_EQ(qelCloseStorage(st), -1);
    EXPECT_EQ(qelCloseStorage(c.handle()), -1);
    qelCloseStream(root); // ignored: not a stream
    qelCloseStream(c.handle());
    // Reading the full content also shows that the refused seeks and reads left the stream at its
    // start.
    EXPECT_EQ(readAll(st), s.small) << "the stream still works";
    qelCloseStream(st);
}

// qelRead and qelSeek of a handle marked redirected go to the document
// reader, which refuses a handle it did not make; counts below 1 never reach
// it (it takes an unsigned count).
TEST_F(OpenedSample, ARedirectedHandleTheReaderDidNotMakeIsRefused) {
    const uintptr_t plain = c.handle();
    // The mark is set by hand on an ordinary container handle, so the call is passed on but the
    // document reader does not know the handle.
    kv::io::lockStream(plain)->docRedirect = 1;
    uint8_t buf[4];
    EXPECT_EQ(qelRead(plain, buf, 3), -1);
    // As an unsigned count, -1 would become 4294967295. These counts give 0 and not -1, which
    // shows that they were answered before the reader.
    for (int32_t count : {0, -1, INT32_MIN})
        EXPECT_EQ(qelRead(plain, buf, count), 0) << count;
    EXPECT_EQ(qelSeek(plain, 0, QEL_SEEK_SET), -1);
    // The mark is taken off again because the container is still in use: the root storage and the
    // fixture's clean-up come after this.
    kv::io::lockStream(plain)->docRedirect = 0;
}

TEST_F(OpenedSample, ChainHelpersFollowTheDocumentsTables) {
    // The tables are reached through the root storage's record, and the helpers take them as plain
    // arrays.
    const auto *record = kv::io::lockStream(root);
    const uint32_t *fat = *record->fatTable;
    const uint32_t *miniFat = *record->miniFatTable;
    const uint32_t bigStart = 0; // the first regular stream starts at sector 0
    // qelGetSect follows the chain offset / size times: 600 / 512 is one step, to sector 1, and
    // 5000 / 512 is nine, to sector 9. It knows the chain but not the stream's size, so offset
    // 5000 still has a sector although the data ends there.
    EXPECT_EQ(qelGetSect(bigStart, 0, 512, fat), 0u);
    EXPECT_EQ(qelGetSect(bigStart, 600, 512, fat), 1u);
    EXPECT_EQ(qelGetSect(bigStart, 5000, 512, fat), 9u);
    // 5120 / 512 is ten steps, one more than the chain has.
    EXPECT_EQ(qelGetSect(bigStart, 5120, 512, fat), QEL_ENDOFCHAIN);
    EXPECT_EQ(qelGetEndSect(bigStart, fat), 9u);
    // Small starts at mini sector 0 and 299 / 64 is 4, the last of its five mini sectors.
    EXPECT_EQ(qelGetSect(0, 299, 64, miniFat), 4u);
    EXPECT_EQ(qelGetEndSect(0, miniFat), 4u);
    // A sector size of 0 gives the end mark and must not lead to a division by zero.
    EXPECT_EQ(qelGetSect(0, 64, 0, miniFat), QEL_ENDOFCHAIN);
}

} // namespace
