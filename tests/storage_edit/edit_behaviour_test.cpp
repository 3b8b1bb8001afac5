// What an edit keeps and what it removes: deleted data gone from the file,
// untouched streams kept byte for byte with their class ids and times,
// the lock, the refusals, compacting, and the layouts 7-Zip insists on.
#include "storage_edit/edit_checks.h"

#include <kuvet/status.h>
#include <kuvet/storage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace kv::test {
namespace {

std::vector<uint8_t> marked(size_t size) {
    const std::string marker = "SECRET-MARKER-24";
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(marker[i % marker.size()]);
    return data;
}

bool holdsMarker(const std::string &path) {
    const std::vector<uint8_t> file = readFile(path);
    const std::string marker = "SECRET-MARKER-24";
    return std::search(file.begin(), file.end(), marker.begin(), marker.end()) != file.end();
}

std::string reasonText() {
    KUVETREASON r{};
    GetLastReason(&r);
    return r.szText;
}

struct MarkerCase {
    size_t size;  // in the mini stream or in sectors
    bool replace; // replaced by other data instead of removed
    bool compact;
    uint32_t sectorSize;
};

class DeletedData : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(DeletedData, LeavesNoTraceInTheFile) {
    const MarkerCase c = GetParam();
    // ctest runs the cases at once: each has files of its own.
    const std::string name = "marker-" + std::to_string(c.size) + (c.replace ? "r" : "") +
                             (c.compact ? "c" : "") + "-" + std::to_string(c.sectorSize);
    const std::string path = editWorkPath(name + ".cfb"), compacted = editWorkPath(name + "-c.cfb");
    Node tree = storage("", {stream("keep", pattern(3000, 1)), stream("big", pattern(9000, 2)),
                             storage("s", {stream("secret", marked(c.size))})});
    ASSERT_EQ(writeTreeFile(path, tree, c.sectorSize), 0);
    ASSERT_TRUE(holdsMarker(path));
    uintptr_t edit = qelEditOpen(path.c_str());
    ASSERT_NE(edit, 0u);
    const std::vector<uint8_t> other = pattern(c.size, 9);
    if (c.replace)
        ASSERT_EQ(qelEditPutBytes(edit, "s/secret", other.data(), other.size()), 0);
    else
        ASSERT_EQ(qelEditRemove(edit, "s", QEL_EDIT_RECURSIVE), 0);
    ASSERT_EQ(qelEditCommit(edit), 0);
    tree.children.pop_back();
    if (c.replace)
        tree.children.push_back(storage("s", {stream("secret", other)}));
    std::string checked = path;
    if (c.compact) {
        std::filesystem::remove(compacted);
        int fd = open(compacted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(qelEditCompactTo(edit, fd), 0);
        close(fd);
        checked = compacted;
    }
    qelEditClose(edit);
    EXPECT_FALSE(holdsMarker(checked));
    for (const std::string &peer : installedPeers())
        EXPECT_EQ(peerCheck(peer, checked, tree), "OK") << peer;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeletedData,
    ::testing::Values(MarkerCase{200, false, false, 512}, MarkerCase{20000, false, false, 512},
                      MarkerCase{200, true, false, 512}, MarkerCase{20000, true, false, 4096},
                      MarkerCase{200, false, true, 4096}, MarkerCase{20000, false, true, 512},
                      MarkerCase{3000, false, false, 4096}));

QELENTRYMETA metaOf(uint8_t seed) {
    QELENTRYMETA m{};
    for (int i = 0; i < 16; ++i)
        m.classId[i] = static_cast<uint8_t>(seed + i);
    m.stateBits = 0x1000u + seed;
    m.creationTime = 0x01D0000000000000ull + seed;
    m.modifiedTime = 0x01D9000000000000ull + seed;
    return m;
}

int32_t collect(void *context, const void *bytes, uint32_t count) {
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    auto *p = static_cast<const uint8_t *>(bytes);
    out->insert(out->end(), p, p + count);
    return 0;
}

std::vector<uint8_t> streamBytes(uintptr_t edit, const char *path) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(qelEditReadStream(edit, path, collect, &bytes), 0) << path;
    return bytes;
}

TEST(EditKeeps, UntouchedEntriesTheirBytesClassIdsStateBitsAndTimes) {
    const std::string path = editWorkPath("keeps.cfb");
    const auto small = pattern(700, 1), large = pattern(50000, 2);
    ASSERT_EQ(writeTreeFile(path, storage("", {stream("small", small), stream("large", large),
                                               storage("st", {})})),
              0);
    uintptr_t edit = qelEditOpen(path.c_str());
    ASSERT_NE(edit, 0u);
    const char *paths[] = {"small", "large", "st", ""};
    for (uint8_t i = 0; i < 4; ++i)
        ASSERT_EQ(qelEditSetMeta(edit, paths[i], &(const QELENTRYMETA &)metaOf(i), QEL_META_ALL),
                  0);
    ASSERT_EQ(qelEditCommit(edit), 0);
    // Edits all around them: the tree of the root and of st rebuilt, the
    // mini stream and the FAT rewritten.
    const auto other = pattern(5000, 3);
    ASSERT_EQ(qelEditPutBytes(edit, "st/new", other.data(), other.size()), 0);
    ASSERT_EQ(qelEditPutBytes(edit, "a", other.data(), 100), 0);
    ASSERT_EQ(qelEditMakeStorage(edit, "zz"), 0);
    ASSERT_EQ(qelEditCommit(edit), 0);
    qelEditClose(edit);
    edit = qelEditOpen(path.c_str());
    ASSERT_NE(edit, 0u);
    EXPECT_EQ(streamBytes(edit, "small"), small);
    EXPECT_EQ(streamBytes(edit, "large"), large);
    for (uint8_t i = 0; i < 4; ++i) {
        QELENTRYINFOW info;
        ASSERT_EQ(qelEditStat(edit, paths[i], &info), 0);
        const QELENTRYMETA want = metaOf(i);
        EXPECT_EQ(std::memcmp(&info.meta, &want, sizeof want), 0) << paths[i];
    }
    qelEditClose(edit);
    EXPECT_EQ(treeOrderCheck(path), "OK");
}

TEST(EditLock, ASecondEditorIsRefusedUntilTheFirstCloses) {
    const std::string path = editWorkPath("locked.cfb");
    ASSERT_EQ(writeTreeFile(path, storage("", {stream("a", pattern(10, 1))})), 0);
    uintptr_t first = qelEditOpen(path.c_str());
    ASSERT_NE(first, 0u);
    EXPECT_EQ(qelEditOpen(path.c_str()), 0u);
    EXPECT_NE(reasonText().find("open for update in another process"), std::string::npos)
        << reasonText();
    qelEditClose(first);
    uintptr_t second = qelEditOpen(path.c_str());
    EXPECT_NE(second, 0u);
    qelEditClose(second);
}

TEST(EditRefuses, WhatWouldBreakTheTreeAndSaysWhy) {
    const std::string path = editWorkPath("refusals.cfb");
    ASSERT_EQ(writeTreeFile(path, storage("", {stream("a", pattern(10, 1)),
                                               storage("s", {stream("b", pattern(10, 2))})})),
              0);
    uintptr_t edit = qelEditOpen(path.c_str());
    ASSERT_NE(edit, 0u);
    struct Case {
        int32_t result;
        const char *reason;
    };
    const std::string tooLong(32, 'x');
    const Case cases[] = {
        {qelEditRemove(edit, "", 0), "root storage cannot be removed"},
        {qelEditRemove(edit, "s", 0), "not empty"},
        {qelEditRemove(edit, "nothing", 0), "no such entry"},
        {qelEditMove(edit, "s", "s/inside"), "inside the storage being moved"},
        {qelEditMove(edit, "a", "s/b"), "an entry of that name exists"},
        {qelEditPutBytes(edit, "s", "x", 1), "a storage, not a stream"},
        {qelEditPutBytes(edit, "missing/x", "x", 1), "no storage on the way"},
        {qelEditMakeStorage(edit, "a"), "an entry of that name exists"},
        {qelEditMakeStorage(edit, tooLong.c_str()), "not an entry name"},
        {qelEditMakeStorage(edit, "s//x"), "not an entry name"},
        {qelEditResizeStream(edit, "s", 5), "a storage, not a stream"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, -1) << c.reason;
    }
    // Each reason, asked right after its call.
    EXPECT_EQ(qelEditRemove(edit, "s", 0), -1);
    EXPECT_NE(reasonText().find("not empty"), std::string::npos) << reasonText();
    EXPECT_EQ(qelEditMove(edit, "s", "s/t/u"), -1);
    EXPECT_NE(reasonText().find("no storage on the way"), std::string::npos) << reasonText();
    EXPECT_EQ(qelEditMakeStorage(edit, tooLong.c_str()), -1);
    EXPECT_NE(reasonText().find("not an entry name"), std::string::npos) << reasonText();
    // Renaming to another case of the same name is allowed.
    EXPECT_EQ(qelEditMove(edit, "s", "S"), 0);
    EXPECT_EQ(qelEditCommit(edit), 0);
    qelEditClose(edit);
    for (const std::string &peer : installedPeers())
        EXPECT_EQ(peerCheck(peer, path,
                            storage("", {stream("a", pattern(10, 1)),
                                         storage("S", {stream("b", pattern(10, 2))})})),
                  "OK")
            << peer;
}

uint32_t le32At(const std::vector<uint8_t> &b, size_t at) {
    return le32(b, at);
}

TEST(EditLayout, WithoutMiniDataTheRootStartsAtEndOfChainAndTheMiniFatIsGone) {
    const std::string path = editWorkPath("nomini.cfb");
    ASSERT_EQ(writeTreeFile(path, storage("", {stream("small", pattern(100, 1)),
                                               stream("large", pattern(9000, 2))})),
              0);
    uintptr_t edit = qelEditOpen(path.c_str());
    ASSERT_NE(edit, 0u);
    ASSERT_EQ(qelEditRemove(edit, "small", 0), 0);
    ASSERT_EQ(qelEditCommit(edit), 0);
    qelEditClose(edit);
    const std::vector<uint8_t> file = readFile(path);
    EXPECT_EQ(le32At(file, 60), kEnd); // first MiniFAT sector
    EXPECT_EQ(le32At(file, 64), 0u);   // MiniFAT sectors
    const size_t root = sectorAt(le32At(file, 48));
    EXPECT_EQ(le32At(file, root + 116), kEnd);
    EXPECT_EQ(le32At(file, root + 120), 0u);
    for (const std::string &peer : installedPeers())
        EXPECT_EQ(peerCheck(peer, path, storage("", {stream("large", pattern(9000, 2))})), "OK")
            << peer;
}

TEST(EditCompact, IsNoLargerThanAFreshDocumentOfTheSameTree) {
    for (uint32_t sectorSize : {512u, 4096u}) {
        const std::string path = editWorkPath("compact.cfb"), out = editWorkPath("compact-out.cfb"),
                          fresh = editWorkPath("compact-fresh.cfb");
        Node tree = storage("", {});
        for (int i = 0; i < 30; ++i)
            tree.children.push_back(
                stream("s" + std::to_string(i), pattern(static_cast<size_t>(i * 797), i)));
        ASSERT_EQ(writeTreeFile(path, tree, sectorSize), 0);
        uintptr_t edit = qelEditOpen(path.c_str());
        ASSERT_NE(edit, 0u);
        Node kept = storage("", {});
        for (int i = 0; i < 30; ++i) {
            const std::string name = "s" + std::to_string(i);
            if (i % 3 != 0)
                ASSERT_EQ(qelEditRemove(edit, name.c_str(), 0), 0);
            else
                kept.children.push_back(tree.children[static_cast<size_t>(i)]);
        }
        ASSERT_EQ(qelEditCommit(edit), 0);
        std::filesystem::remove(out);
        int fd = open(out.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(qelEditCompactTo(edit, fd), 0);
        close(fd);
        qelEditClose(edit);
        ASSERT_EQ(writeTreeFile(fresh, kept, sectorSize), 0);
        EXPECT_LE(std::filesystem::file_size(out), std::filesystem::file_size(fresh)) << sectorSize;
        EXPECT_LT(std::filesystem::file_size(out), std::filesystem::file_size(path)) << sectorSize;
        for (const std::string &peer : installedPeers())
            EXPECT_EQ(peerCheck(peer, out, kept), "OK") << peer;
    }
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

// Two streams sharing sectors: removing one would free (and zero) the
// other's data, so the document is refused for update.
TEST(EditRefuses, ADocumentWhoseChainsCross) {
    const std::string path = editWorkPath("crossed.cfb");
    ASSERT_EQ(writeTreeFile(path, storage("", {stream("a", pattern(9000, 1)),
                                               stream("b", pattern(9000, 2))})),
              0);
    std::vector<uint8_t> file = readFile(path);
    const size_t directory = sectorAt(le32(file, 48));
    ASSERT_EQ(fileEntry(file, 2).name, "b");
    std::copy_n(file.begin() + static_cast<long>(directory + 128 + 116), 4,
                file.begin() + static_cast<long>(directory + 256 + 116));
    {
        FILE *out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    EXPECT_EQ(qelEditOpen(path.c_str()), 0u);
    EXPECT_NE(reasonText().find("crosses another"), std::string::npos) << reasonText();
    EXPECT_EQ(readFile(path), file);
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

int64_t zeros(void *, void *bytes, uint32_t count) {
    std::memset(bytes, 0, count);
    return count;
}

// A stream that would take a document of 512-byte sectors past 2 GB is
// refused with the reason, and the document stays as it was.
TEST(EditRefuses, AVersion3DocumentPast2GB) {
    if (std::getenv("KUVET_BIG_TESTS") == nullptr)
        GTEST_SKIP() << "writes 2 GB; runs with KUVET_BIG_TESTS=1";
    const std::string path = editWorkPath("past2gb.cfb");
    const Node tree = storage("", {stream("a", pattern(5000, 1))});
    ASSERT_EQ(writeTreeFile(path, tree), 0);
    const std::vector<uint8_t> original = readFile(path);
    uintptr_t edit = qelEditOpen(path.c_str());
    ASSERT_NE(edit, 0u);
    EXPECT_EQ(qelEditPutStream(edit, "big", uint64_t{0x80000000}, zeros, nullptr), -1);
    EXPECT_NE(reasonText().find("cannot pass 2 GB"), std::string::npos) << reasonText();
    qelEditClose(edit);
    EXPECT_EQ(readFile(path), original);
    std::filesystem::remove(path);
}

} // namespace
} // namespace kv::test
