// Every document written here reopens through qelOpenStorage/qelOpenStream
// with its exact bytes, whatever the container and however it was written.
#include "writer_fixture.h"

#include <gtest/gtest.h>

#include <random>

namespace kv::test {
namespace {

// Sizes that matter: around a mini sector, a sector, the pending buffer and
// the cutoff, and larger ones.
const size_t kSizes[] = {0,    1,    63,   64,   65,   511,   512,   513,    4095,
                         4096, 4097, 8191, 8192, 8193, 12289, 65536, 100000, 300000};

Node randomTree(std::mt19937 &random, int depth, int *serial) {
    std::vector<Node> children;
    const int count = static_cast<int>(random() % 6) + (depth == 0 ? 2 : 0);
    for (int i = 0; i < count; ++i) {
        const std::string name = std::string("n").append(std::to_string((*serial)++));
        if (depth < 3 && random() % 4 == 0)
            children.push_back(randomTree(random, depth + 1, serial));
        else
            children.push_back(
                stream(name, pattern(kSizes[random() % std::size(kSizes)], *serial)));
        children.back().name = name;
    }
    return storage("", std::move(children));
}

TEST(WriterRoundTrip, RandomTreesInEveryKindOfContainer) {
    std::mt19937 random(20240601);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        int serial = 0;
        const Node tree = randomTree(random, 0, &serial);
        const size_t piece = size_t{1} + random() % 9000;
        {
            const std::string path = workPath("roundtrip.cfb");
            const uintptr_t c = qelOpen(path.c_str(), nullptr, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
            ASSERT_EQ(writeTree(c, tree, piece), 0);
            ASSERT_EQ(qelClose(c), 0);
            expectTreeFile(path, tree);
        }
        {
            MemoryFile memory;
            const uintptr_t c = memory.open(512, 4096);
            ASSERT_EQ(writeTree(c, tree, piece), 0);
            expectTree(c, tree);
            qelClose(c);
        }
        {
            HostFile host;
            const uintptr_t c = host.open();
            ASSERT_EQ(writeTree(c, tree, piece), 0);
            expectTree(c, tree);
            qelClose(c);
        }
    }
}

// A directory of several thousand entries (the writer holds them in blocks
// of 512): storages and streams on both sides of block boundaries, each
// hung in its parent's tree, read back at both sector sizes.
TEST(WriterRoundTrip, DirectoriesOfThousandsOfEntries) {
    std::vector<Node> folders;
    for (int f = 0; f < 5; ++f) {
        std::vector<Node> children;
        for (int i = 0; i < 700; ++i)
            children.push_back(stream("s" + std::to_string((i * 389) % 700),
                                      pattern(static_cast<size_t>(i % 7 == 0 ? 5000 : i % 90),
                                              static_cast<uint32_t>(f * 1000 + i))));
        folders.push_back(storage("f" + std::to_string(f), std::move(children)));
    }
    const Node tree = storage("", std::move(folders));
    for (const uint32_t sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        const std::string path = workPath("thousands.cfb");
        ASSERT_EQ(writeTreeFile(path, tree, sectorSize), 0);
        expectTreeFile(path, tree, sectorSize);
    }
}

// Streams written alternately interleave their sectors, linked by their
// chains; small ones share the mini stream in the order they are closed.
TEST(WriterRoundTrip, StreamsWrittenAlternately) {
    const std::string path = workPath("alternate.cfb");
    const std::vector<uint8_t> a = pattern(50000, 1), b = pattern(30000, 2), c = pattern(3000, 3),
                               d = pattern(700, 4);
    NewDocument doc(path);
    const uintptr_t sa = qelCreateStream(doc.root, "a"), sb = qelCreateStream(doc.root, "b");
    const uintptr_t sc = qelCreateStream(doc.root, "c"), sd = qelCreateStream(doc.root, "d");
    for (size_t at = 0; at < a.size(); at += 1500) {
        for (auto [h, data] : {std::pair{sa, &a}, {sb, &b}, {sc, &c}, {sd, &d}}) {
            if (at >= data->size())
                continue;
            const size_t n = std::min<size_t>(1500, data->size() - at);
            ASSERT_EQ(qelWrite(h, data->data() + at, static_cast<int32_t>(n)),
                      static_cast<int32_t>(n));
        }
    }
    qelCloseStream(sd);
    qelCloseStream(sb);
    qelCloseStream(sc);
    qelCloseStream(sa);
    ASSERT_EQ(doc.finish(), 0);
    expectTreeFile(path,
                   storage("", {stream("a", a), stream("b", b), stream("c", c), stream("d", d)}));
}

// The file is the same byte for byte however the data is cut into writes:
// bursts that bypass the pending buffer, pieces that fill it, one byte at a
// time.
TEST(WriterRoundTrip, HowStreamsAreCutIntoWritesDoesNotChangeTheFile) {
    const Node tree = storage("", {stream("a", pattern(50000, 1)), stream("b", pattern(4096, 2)),
                                   stream("c", pattern(12289, 3)), stream("d", pattern(700, 4)),
                                   storage("S", {stream("e", pattern(8192 + 100, 5))})});
    std::vector<uint8_t> first;
    for (const size_t piece : {size_t{1}, size_t{100}, size_t{4095}, size_t{4096}, size_t{8192},
                               size_t{20000}, size_t{1} << 20}) {
        SCOPED_TRACE(piece);
        HostFile host;
        const uintptr_t c = host.open();
        ASSERT_EQ(writeTree(c, tree, piece), 0);
        qelClose(c);
        if (first.empty())
            first = host.bytes;
        else
            EXPECT_TRUE(host.bytes == first);
    }
    // And whatever the container: a file, a memory block.
    const std::string path = workPath("cut.cfb");
    ASSERT_EQ(writeTreeFile(path, tree), 0);
    EXPECT_TRUE(readFile(path) == first);
    MemoryFile memory;
    const uintptr_t c = memory.open(512, 65536);
    ASSERT_EQ(writeTree(c, tree), 0);
    EXPECT_EQ(qelSeek(c, 0, QEL_SEEK_END), static_cast<int32_t>(first.size()));
    EXPECT_TRUE(memory.content(first.size()) == first);
    qelClose(c);
}

// Typed values and records go through the same writer.
TEST(WriterRoundTrip, TypedWritesLandAsBytes) {
    const std::string path = workPath("typed.cfb");
    NewDocument doc(path);
    const uintptr_t s = qelCreateStream(doc.root, "values");
    const uint32_t longs[3] = {0x01020304u, 0xA0B0C0D0u, 7};
    EXPECT_EQ(qelWriteLong(s, longs, 3), 3);
    qelSetDataFormat(s, QEL_BIG_ENDIAN, QEL_REAL_IEEE);
    EXPECT_EQ(qelWriteLong(s, longs, 1), 1);
    EXPECT_EQ(qelWriteLine(s, "line", 4), 4);
    qelCloseStream(s);
    ASSERT_EQ(doc.finish(), 0);
    const std::vector<uint8_t> expected = {4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0, 7,   0,    0,
                                           0, 1, 2, 3, 4,    'l',  'i',  'n',  'e', '\r', '\n'};
    expectTreeFile(path, storage("", {stream("values", expected)}));
}

} // namespace
} // namespace kv::test
