// A commit interrupted at any point leaves the old document or the new one:
// every write and sync of a commit fails in turn (the editor's I/O hook),
// and a process committing in a loop is killed at random moments.  After
// each, strict olefile must read the file as one of the two versions.
#include "storage/edit_document.h"
#include "storage_edit/edit_checks.h"

#include <kuvet/storage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {
namespace {

// Fails the write or sync numbered `failAt` (counted from 0) and every one
// after it, as a full disk or a dead device would.
struct FailingIo {
    int calls = 0;
    int failAt = 0;
    bool once = false; // only call failAt fails
};

ssize_t failingWrite(void *context, int fd, const void *bytes, size_t count, off_t offset) {
    auto *io = static_cast<FailingIo *>(context);
    const int call = io->calls++;
    if (call == io->failAt || (!io->once && call > io->failAt)) {
        errno = ENOSPC;
        return -1;
    }
    return pwrite(fd, bytes, count, offset);
}

int failingSync(void *context, int fd) {
    auto *io = static_cast<FailingIo *>(context);
    const int call = io->calls++;
    if (call == io->failAt || (!io->once && call > io->failAt)) {
        errno = EIO;
        return -1;
    }
    return fsync(fd);
}

Node oldTree() {
    return storage("", {stream("small", pattern(300, 1)), stream("large", pattern(70000, 2)),
                        storage("folder", {stream("inner", pattern(5000, 3))})});
}

// The changes of the commit under test, on the editor and on the model.
void change(uintptr_t edit, Node &model) {
    std::vector<uint8_t> large = pattern(90000, 4), small = pattern(1000, 5);
    ASSERT_EQ(qelEditPutBytes(edit, "large", large.data(), large.size()), 0);
    ASSERT_EQ(qelEditPutBytes(edit, "folder/new", small.data(), small.size()), 0);
    ASSERT_EQ(qelEditRemove(edit, "small", 0), 0);
    ASSERT_EQ(qelEditMove(edit, "folder/inner", "moved"), 0);
    model = storage("", {stream("large", large), stream("moved", pattern(5000, 3)),
                         storage("folder", {stream("new", small)})});
}

bool haveOlefile() {
    const auto &peers = installedPeers();
    return std::find(peers.begin(), peers.end(), "olefile") != peers.end();
}

class EditCrash : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EditCrash, EveryFailingWriteOfACommitLeavesTheOldOrTheNewDocument) {
    if (!haveOlefile())
        GTEST_SKIP() << "python3-olefile is not installed (scripts/setup.sh --test installs it)";
    const std::string path = editWorkPath("crash-" + std::to_string(GetParam()) + ".cfb");
    bool committed = false;
    int newSeen = 0;
    for (int failAt = 0; !committed; ++failAt) {
        ASSERT_EQ(writeTreeFile(path, oldTree(), GetParam()), 0);
        uintptr_t edit = qelEditOpen(path.c_str());
        ASSERT_NE(edit, 0u);
        Node model;
        change(edit, model);
        FailingIo io;
        io.failAt = failAt;
        auto *doc = reinterpret_cast<storage::EditDocument *>(edit);
        doc->io = storage::EditIo{failingWrite, failingSync, &io};
        committed = qelEditCommit(edit) == 0;
        qelEditClose(edit);
        if (peerCheck("olefile", path, model) == "OK")
            ++newSeen;
        else
            ASSERT_EQ(peerCheck("olefile", path, oldTree()), "OK")
                << "neither version after failing at call " << failAt;
        ASSERT_LT(failAt, 200) << "the commit never succeeded";
    }
    // The failures after the header write (zeroing, cutting) leave the new one.
    EXPECT_GT(newSeen, 1);
    std::filesystem::remove(path);
}

// A commit whose one write fails before the header leaves the file as it
// was, byte for byte, once the editor closes: what the commit and the puts
// before it wrote is zeroed and cut off again.
TEST_P(EditCrash, AFailedCommitIsUndoneAtClose) {
    const std::string path = editWorkPath("undone-" + std::to_string(GetParam()) + ".cfb");
    int undone = 0;
    for (int failAt = 0;; ++failAt) {
        ASSERT_EQ(writeTreeFile(path, oldTree(), GetParam()), 0);
        const std::vector<uint8_t> original = readFile(path);
        uintptr_t edit = qelEditOpen(path.c_str());
        ASSERT_NE(edit, 0u);
        Node model;
        change(edit, model);
        FailingIo io;
        io.failAt = failAt;
        io.once = true;
        auto *doc = reinterpret_cast<storage::EditDocument *>(edit);
        doc->io = storage::EditIo{failingWrite, failingSync, &io};
        const bool committed = qelEditCommit(edit) == 0;
        const bool beforeHeader = !committed && !doc->headerWritten;
        qelEditClose(edit);
        if (!beforeHeader)
            break;
        EXPECT_EQ(readFile(path), original) << "failing at call " << failAt;
        ++undone;
    }
    EXPECT_GT(undone, 2);
    std::filesystem::remove(path);
}

TEST_P(EditCrash, AKilledCommitLeavesAWholeVersion) {
    if (!haveOlefile())
        GTEST_SKIP() << "python3-olefile is not installed (scripts/setup.sh --test installs it)";
    const std::string path = editWorkPath("killed-" + std::to_string(GetParam()) + ".cfb");
    // Version i holds "s" and "t" of sizes that cross the cutoff and sector
    // sizes as i grows; "gone" comes and goes.
    auto version = [](int i) {
        Node n = storage("", {stream("s", pattern(static_cast<size_t>(i * 997 % 12000), i)),
                              stream("t", pattern(static_cast<size_t>(i * 1531 % 70000), i + 99))});
        if (i % 2 == 1)
            n.children.push_back(storage("gone", {stream("x", pattern(200, i))}));
        return n;
    };
    std::mt19937 rng(GetParam());
    for (int round = 0; round < 12; ++round) {
        ASSERT_EQ(writeTreeFile(path, version(0), GetParam()), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            uintptr_t edit = qelEditOpen(path.c_str());
            for (int i = 1; edit != 0; ++i) {
                Node v = version(i);
                for (const Node &c : v.children)
                    if (!c.storage)
                        qelEditPutBytes(edit, c.name.c_str(), c.data.data(), c.data.size());
                if (i % 2 == 1)
                    qelEditMakeStorage(edit, "gone"),
                        qelEditPutBytes(edit, "gone/x", v.children[2].children[0].data.data(), 200);
                else
                    qelEditRemove(edit, "gone", QEL_EDIT_RECURSIVE);
                if (qelEditCommit(edit) != 0)
                    _exit(1);
            }
            _exit(2);
        }
        usleep(1000 + rng() % 40000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        // Which version: the size of "t" tells.
        uintptr_t edit = qelEditOpen(path.c_str());
        ASSERT_NE(edit, 0u) << "round " << round;
        QELENTRYINFOW info;
        ASSERT_EQ(qelEditStat(edit, "s", &info), 0);
        qelEditClose(edit);
        int found = -1;
        for (int i = 0; i < 100000 && found < 0; ++i)
            if (static_cast<size_t>(i * 997 % 12000) == info.size)
                found = i;
        bool matched = false;
        for (int i = found; i >= 0 && i < 100000 && !matched; i += 12000)
            matched = peerCheck("olefile", path, version(i)) == "OK";
        ASSERT_TRUE(matched) << "round " << round << ": no whole version";
    }
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(BothSectorSizes, EditCrash, ::testing::Values(512u, 4096u));

} // namespace
} // namespace kv::test
