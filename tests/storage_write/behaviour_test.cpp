// What the writer does where a careless one would lose data, loop, crash
// or report success for a failure.
#include "writer_fixture.h"

#include "io/stream_record.h"

#include <kuvet/memory.h>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

uint32_t entriesWritten(const std::string &path) {
    const std::vector<uint8_t> file = readFile(path);
    uint32_t n = 0;
    while (n < 64 && fileEntry(file, n).type != 0)
        ++n;
    return n;
}

TEST(WriterNames, ClashingTooLongAndMisnamedEntriesAreRefused) {
    const std::string path = workPath("names.cfb");
    NewDocument doc(path);
    ASSERT_NE(doc.root, 0u);
    const uintptr_t sub = qelCreateStorage(doc.container, doc.root, "Data");
    ASSERT_NE(sub, 0u);
    const uintptr_t s = qelCreateStream(doc.root, "Item");
    ASSERT_NE(s, 0u);
    qelCloseStream(s);
    // Equal byte for byte in one storage: refused, whatever the kind.
    EXPECT_EQ(qelCreateStream(doc.root, "Item"), 0u);
    EXPECT_EQ(qelCreateStorage(doc.container, doc.root, "Item"), 0u);
    EXPECT_EQ(qelCreateStream(doc.root, "Data"), 0u);
    // Other storages, and other letter cases, are other names.
    const uintptr_t inSub = qelCreateStream(sub, "Item");
    EXPECT_NE(inSub, 0u);
    qelCloseStream(inSub);
    const uintptr_t lower = qelCreateStream(doc.root, "item");
    EXPECT_NE(lower, 0u);
    qelCloseStream(lower);
    // 31 characters fit the name field, 32 do not.
    const std::string longest(31, 'x');
    const uintptr_t fits = qelCreateStream(doc.root, longest.c_str());
    EXPECT_NE(fits, 0u);
    qelCloseStream(fits);
    EXPECT_EQ(qelCreateStream(doc.root, std::string(32, 'y').c_str()), 0u);
    EXPECT_EQ(qelCreateStorage(doc.container, doc.root, std::string(40, 'z').c_str()), 0u);
    EXPECT_EQ(qelCreateStream(doc.root, nullptr), 0u);
    EXPECT_EQ(qelCloseStorage(sub), 0);
    ASSERT_EQ(doc.finish(), 0);
    EXPECT_EQ(entriesWritten(path), 6u) << "refused names add no entry";
    expectTreeFile(path, storage("", {storage("Data", {stream("Item", {})}), stream("Item", {}),
                                      stream("item", {}), stream(longest, {})}));

    // The root is "Root Entry" exactly.
    for (const char *name : {"root entry", "Root", "", "Root Entry "}) {
        const uintptr_t c = qelOpen(workPath("root-name.cfb").c_str(), nullptr,
                                    QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
        EXPECT_EQ(qelCreateStorage(c, 0, name), 0u) << '"' << name << '"';
        EXPECT_EQ(qelCreateStorage(c, 0, nullptr), 0u);
        qelClose(c);
    }
}

TEST(WriterContainers, OnlyAnEmptyWritableContainerTakesANewDocument) {
    const std::string path = workPath("existing.cfb");
    ASSERT_EQ(writeTreeFile(path, storage("", {stream("s", pattern(10, 1))})), 0);
    // Read-only, or holding a document already.
    const uintptr_t readOnly = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    EXPECT_EQ(qelCreateStorage(readOnly, 0, "Root Entry"), 0u);
    const uintptr_t opened = qelOpenStorage(readOnly, "");
    ASSERT_NE(opened, 0u);
    EXPECT_EQ(qelCreateStream(opened, "new"), 0u) << "an opened document takes nothing";
    EXPECT_EQ(qelCreateStorage(readOnly, opened, "new"), 0u);
    EXPECT_EQ(qelCloseStorage(opened), 0);
    qelClose(readOnly);
    const uintptr_t update = qelOpen(path.c_str(), nullptr, QEL_MODE_UPDATE);
    EXPECT_EQ(qelCreateStorage(update, 0, "Root Entry"), 0u) << "not empty";
    qelClose(update);
    EXPECT_EQ(readFile(path).size(), 3072u) << "left as it was";

    // One document at a time on a container; a storage is no container, and
    // the container (holding the document's cells) is no storage.
    NewDocument doc(workPath("twice.cfb"));
    EXPECT_EQ(qelCreateStorage(doc.container, 0, "Root Entry"), 0u);
    EXPECT_EQ(qelCreateStorage(doc.root, 0, "Root Entry"), 0u);
    const uintptr_t s = qelCreateStream(doc.root, "s");
    EXPECT_EQ(qelCreateStream(s, "t"), 0u);
    EXPECT_EQ(qelCreateStream(doc.container, "t"), 0u);
    EXPECT_EQ(qelCreateStream(0, "t"), 0u);
    qelCloseStream(s);
    EXPECT_EQ(doc.finish(), 0);
}

// A host that moves or reads the container while the document is built
// cannot make sectors land where their numbers do not say.
TEST(WriterContainers, MovingTheContainerInBetweenChangesNothing) {
    const std::string path = workPath("moved.cfb");
    const Node tree = storage("", {stream("a", pattern(5000, 1)), stream("b", pattern(100, 2)),
                                   stream("c", pattern(9000, 3))});
    NewDocument doc(path);
    for (const Node &n : tree.children) {
        const uintptr_t s = qelCreateStream(doc.root, n.name.c_str());
        ASSERT_TRUE(writeAll(s, n.data, 700));
        uint8_t peek[16];
        EXPECT_EQ(qelSeek(doc.container, 100, QEL_SEEK_SET), 100);
        EXPECT_EQ(qelRead(doc.container, peek, sizeof peek), 16);
        qelCloseStream(s);
        EXPECT_EQ(qelSeek(doc.container, 3, QEL_SEEK_SET), 3);
    }
    ASSERT_EQ(doc.finish(), 0);
    expectTreeFile(path, tree);
}

TEST(WriterContainers, TheContainerReopensTheDocumentAfterTheCommit) {
    const Node tree = storage("", {stream("x", pattern(300, 1)), stream("y", pattern(7000, 2))});
    // A file opened for reading and writing, and a memory block that grows.
    const uintptr_t file =
        qelOpen(workPath("reopen.cfb").c_str(), nullptr, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
    MemoryFile memory;
    for (const uintptr_t container : {file, memory.open(600, 512)}) {
        ASSERT_EQ(writeTree(container, tree), 0);
        const auto *c = kv::io::lockStream(container);
        EXPECT_EQ(c->docHeader, nullptr) << "the container keeps no freed cells";
        EXPECT_EQ(c->fatTable, nullptr);
        EXPECT_EQ(c->dirEntries, nullptr);
        expectTree(container, tree);
        EXPECT_EQ(qelClose(container), 0);
    }
}

// A memory block grows through the container handle itself; the writer
// never flushes it (each flush would grow and copy the block, and fail
// with no growth allowed).
TEST(WriterContainers, MemoryBlocksGrowThroughTheContainerHandle) {
    const Node tree = storage("", {stream("big", pattern(20000, 4)), stream("s", pattern(50, 5))});
    {
        MemoryFile roomy; // room for everything, no growth allowed
        const uintptr_t c = roomy.open(64 * 1024, 0);
        ASSERT_EQ(writeTree(c, tree), 0);
        const int32_t size = qelSeek(c, 0, QEL_SEEK_END);
        EXPECT_EQ(size % 512, 0);
        EXPECT_EQ(qelClose(c), 0);
        const std::string path = workPath("memory0.cfb");
        const std::vector<uint8_t> bytes = roomy.content(static_cast<size_t>(size));
        FILE *out = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        expectTreeFile(path, tree);
    }
    {
        MemoryFile small; // grows from 1 KB, 100 bytes at a time
        const uintptr_t c = small.open(1024, 100);
        ASSERT_EQ(writeTree(c, tree), 0);
        expectTree(c, tree);
        EXPECT_EQ(qelClose(c), 0);
    }
    {
        MemoryFile tooSmall; // cannot grow: the commit says so
        const uintptr_t c = tooSmall.open(2048, 0);
        EXPECT_EQ(writeTree(c, tree), -1);
        qelClose(c);
    }
}

TEST(WriterContainers, HostIoProceduresHoldDocumentsToo) {
    const Node tree =
        storage("", {storage("S", {stream("a", pattern(4097, 6))}), stream("b", pattern(64, 7))});
    HostFile host;
    const uintptr_t c = host.open();
    ASSERT_EQ(writeTree(c, tree), 0);
    expectTree(c, tree);
    qelClose(c);
    EXPECT_EQ(host.bytes.size() % 512, 0u);
}

// Reading back a stream that is being written would refill a shared buffer
// over container bytes not yet written: it is refused.  Seeking within what
// was written is allowed.
TEST(WriterHandles, CreatedHandlesRefuseReadsAndRawTransfers) {
    const std::string path = workPath("refuse.cfb");
    NewDocument doc(path);
    const uintptr_t s = qelCreateStream(doc.root, "s");
    const std::vector<uint8_t> data = pattern(6000, 8);
    ASSERT_TRUE(writeAll(s, data));
    uint8_t buffer[64] = {};
    EXPECT_EQ(qelRead(s, buffer, sizeof buffer), -1);
    EXPECT_EQ(qelSeek(s, 0, QEL_SEEK_END), 6000);
    EXPECT_EQ(qelSeek(s, 0, QEL_SEEK_CUR), 6000);
    EXPECT_EQ(qelSeek(s, 7000, QEL_SEEK_SET), 6000) << "not past what was written";
    EXPECT_EQ(qelSeek(s, 5990, QEL_SEEK_SET), 5990);
    EXPECT_EQ(qelWrite(s, data.data() + 5990, 10), 10);
    // Raw transfers on a created storage, and the inner handle behind a stream.
    const uintptr_t inner = *static_cast<uintptr_t *>(GlobalLock(kv::io::lockStream(s)->ioCookie));
    for (const uintptr_t h : {doc.root, inner}) {
        EXPECT_EQ(qelRead(h, buffer, sizeof buffer), -1);
        EXPECT_EQ(qelWrite(h, buffer, sizeof buffer), -1);
        EXPECT_EQ(qelSeek(h, 0, QEL_SEEK_SET), -1);
    }
    EXPECT_EQ(docRead(inner, buffer, sizeof buffer), -1);
    // The writers take only a created stream's inner handle.
    for (const uintptr_t h : {uintptr_t{0}, doc.container, doc.root, s}) {
        EXPECT_EQ(docWrite(h, buffer, 10), -1);
        EXPECT_EQ(qelDocWriteToFAT(h), -1);
        EXPECT_EQ(qelDocWriteToMiniFAT(h), -1);
    }
    EXPECT_EQ(docWrite(inner, buffer, 0), 0);
    qelCloseStream(s);
    ASSERT_EQ(doc.finish(), 0);
    expectTreeFile(path, storage("", {stream("s", data)}));

    // An opened stream takes no data: qelWrite returns 0, docWrite -1.
    const uintptr_t c = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    const uintptr_t root = qelOpenStorage(c, "");
    const uintptr_t opened = qelOpenStream(root, "s");
    ASSERT_NE(opened, 0u);
    EXPECT_EQ(qelWrite(opened, buffer, 10), 0);
    const uintptr_t openedInner =
        *static_cast<uintptr_t *>(GlobalLock(kv::io::lockStream(opened)->ioCookie));
    EXPECT_EQ(docWrite(openedInner, buffer, 10), -1);
    EXPECT_EQ(qelDocWriteToFAT(openedInner), -1);
    EXPECT_EQ(qelDocWriteToMiniFAT(openedInner), -1);
    qelCloseStream(opened);
    EXPECT_EQ(qelCloseStorage(root), 0) << "an opened root writes nothing";
    qelClose(c);
    expectTreeFile(path, storage("", {stream("s", data)}));
}

// qelDocWriteToMiniFAT called again on a stream that has mini sectors
// chains the new ones after its last one (other streams' mini sectors in
// between), and what is written before their end rewrites them.
TEST(WriterChains, LaterMiniFlushesFollowTheStreamsChain) {
    const std::string path = workPath("mini-chain.cfb");
    const std::vector<uint8_t> data = pattern(4095, 11), other = pattern(100, 12),
                               between = pattern(64, 13);
    NewDocument doc(path);
    auto writeClosed = [&](const char *name, const std::vector<uint8_t> &bytes) {
        const uintptr_t h = qelCreateStream(doc.root, name);
        ASSERT_TRUE(writeAll(h, bytes));
        qelCloseStream(h);
    };
    writeClosed("o", other); // mini sectors 0 and 1
    const uintptr_t s = qelCreateStream(doc.root, "s");
    const uintptr_t inner = *static_cast<uintptr_t *>(GlobalLock(kv::io::lockStream(s)->ioCookie));
    auto put = [&](size_t from, size_t to) {
        ASSERT_EQ(docWrite(inner, data.data() + from, static_cast<uint32_t>(to - from)),
                  static_cast<int32_t>(to - from));
    };
    put(0, 100);
    EXPECT_EQ(qelDocWriteToMiniFAT(inner), 128); // mini sectors 2 and 3
    writeClosed("between", between);             // mini sector 4
    put(100, 300);                               // 28 bytes into mini sector 3, the rest pending
    EXPECT_EQ(qelDocWriteToMiniFAT(inner), 192) << "172 pending bytes: mini sectors 5 to 7";
    EXPECT_EQ(qelDocWriteToFAT(inner), -1) << "a stream in mini sectors stays there";
    put(300, 400);
    // The stream cannot pass the cutoff any more: it would need regular sectors.
    EXPECT_EQ(docWrite(inner, data.data() + 400, 5000), 4095 - 400);
    qelCloseStream(s);
    ASSERT_EQ(doc.finish(), 0);

    const std::vector<uint8_t> file = readFile(path);
    const FileEntry entry = fileEntry(file, 2);
    EXPECT_EQ(entry.start, 2u);
    EXPECT_EQ(entry.size, 4095u);
    EXPECT_EQ(fileEntry(file, 0).size, 64u * (2 + 64 + 1)) << "no mini sector orphaned";
    expectTreeFile(
        path, storage("", {stream("o", other), stream("s", data), stream("between", between)}));
}

// A stream of exactly 4096 bytes is in regular sectors with nothing pending:
// the mini stream writer then writes nothing (0) and gives the mini stream
// its first sector right there, where a later small stream's data goes;
// a document that never gets mini data has that sector freed at the commit.
TEST(WriterChains, NothingPendingGivesTheMiniStreamItsFirstSector) {
    for (const bool small : {true, false}) {
        SCOPED_TRACE(small ? "a small stream follows" : "no mini data");
        const std::string path = workPath(small ? "mini-first.cfb" : "mini-none.cfb");
        const std::vector<uint8_t> full = pattern(4096, 21), tail = pattern(5000, 22),
                                   little = pattern(100, 23);
        NewDocument doc(path);
        const uintptr_t s = qelCreateStream(doc.root, "full");
        const uintptr_t inner =
            *static_cast<uintptr_t *>(GlobalLock(kv::io::lockStream(s)->ioCookie));
        ASSERT_TRUE(writeAll(s, full)); // sectors 0 to 7
        EXPECT_EQ(qelDocWriteToMiniFAT(inner), 0) << "nothing pending, nothing written";
        EXPECT_EQ(qelSeek(doc.container, 0, QEL_SEEK_END), 512 * (1 + 8 + 1))
            << "the mini stream's first sector, 8, follows the stream";
        qelCloseStream(s);
        const uintptr_t t = qelCreateStream(doc.root, "tail"); // sectors 9 to 18
        ASSERT_TRUE(writeAll(t, tail));
        qelCloseStream(t);
        if (small) {
            const uintptr_t l = qelCreateStream(doc.root, "little");
            ASSERT_TRUE(writeAll(l, little));
            qelCloseStream(l);
        }
        ASSERT_EQ(doc.finish(), 0);
        const std::vector<uint8_t> file = readFile(path);
        const FileEntry root = fileEntry(file, 0);
        EXPECT_EQ(root.start, small ? 8u : kEnd);
        EXPECT_EQ(root.size, small ? 128u : 0u);
        std::vector<Node> streams{stream("full", full), stream("tail", tail)};
        if (small)
            streams.push_back(stream("little", little));
        expectTreeFile(path, storage("", streams));
    }
}

TEST(WriterHandles, ClosingASubStorageWritesNothing) {
    NewDocument doc(workPath("substorage.cfb"));
    const uintptr_t sub = qelCreateStorage(doc.container, doc.root, "Sub");
    const int32_t before = qelSeek(doc.container, 0, QEL_SEEK_END);
    EXPECT_EQ(qelCloseStorage(sub), 0);
    EXPECT_EQ(qelSeek(doc.container, 0, QEL_SEEK_END), before);
    EXPECT_EQ(doc.finish(), 0);
    expectTreeFile(workPath("substorage.cfb"), storage("", {storage("Sub", {})}));
}

// A stream still open at the commit has data that is not in the file: the
// commit says so, and closing the stream afterwards is safe.
TEST(WriterFailures, ACommitWithAStreamStillOpenFails) {
    NewDocument doc(workPath("open-at-commit.cfb"));
    const uintptr_t sub = qelCreateStorage(doc.container, doc.root, "Sub");
    const uintptr_t s = qelCreateStream(sub, "s");
    ASSERT_TRUE(writeAll(s, pattern(5000, 9)));
    EXPECT_EQ(doc.finish(), -1);
    EXPECT_EQ(qelWrite(s, "abc", 3), -1) << "the document is written";
    EXPECT_EQ(qelCreateStream(sub, "t"), 0u);
    qelCloseStream(s);
    EXPECT_EQ(qelCloseStorage(sub), 0);
}

TEST(WriterFailures, AContainerThatCannotBeWrittenFailsTheCommit) {
    if (FILE *probe = std::fopen("/dev/full", "r+"))
        std::fclose(probe);
    else
        GTEST_SKIP() << "no /dev/full";
    for (const size_t size : {size_t{100}, size_t{100000}}) {
        SCOPED_TRACE(size);
        const uintptr_t c = qelOpen("/dev/full", nullptr, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
        ASSERT_NE(c, 0u);
        const uintptr_t root = qelCreateStorage(c, 0, "Root Entry");
        ASSERT_NE(root, 0u);
        const uintptr_t s = qelCreateStream(root, "s");
        const std::vector<uint8_t> data = pattern(size, 10);
        const int32_t taken = qelWrite(s, data.data(), static_cast<int32_t>(data.size()));
        EXPECT_TRUE(taken == static_cast<int32_t>(size) || taken == 0) << taken;
        qelCloseStream(s);
        EXPECT_EQ(qelCloseStorage(root), -1);
        qelClose(c);
    }
}

// A write that fails while a stream is closed is remembered: even when
// every later write goes through, the commit reports the loss.
TEST(WriterFailures, AFailedWriteAtAStreamsCloseFailsTheCommit) {
    for (const size_t size : {size_t{100}, size_t{5000}}) {
        SCOPED_TRACE(size);
        HostFile host;
        const uintptr_t c = host.open();
        const uintptr_t root = qelCreateStorage(c, 0, "Root Entry");
        const uintptr_t s = qelCreateStream(root, "s");
        ASSERT_TRUE(writeAll(s, pattern(size, 11)));
        host.failAt = host.writes + 1; // the first write the close makes
        qelCloseStream(s);
        EXPECT_EQ(qelCloseStorage(root), -1);
        qelClose(c);
    }
}

} // namespace
} // namespace kv::test
