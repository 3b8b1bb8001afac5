// A seeded random sequence of edits applied both to a document (through the
// qelEdit* calls) and to a model tree; after every few commits the
// independent readers must read the document exactly as the model says,
// and every entry must be found by a binary search in name order.
//
// KUVET_EDIT_STEPS sets the number of steps (300 by default, for CI; run
// thousands by hand), KUVET_EDIT_SEED the seed.
#include "storage_edit/edit_checks.h"

#include <kuvet/storage.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace kv::test {
namespace {

// Names of many kinds: ASCII, Latin, Greek, CJK, a pair of surrogates,
// spaces (no control characters: 7-Zip shows them as [5]), the longest a name may be.  No two of
// them (with their numbers) fold alike under Python's str.lower(), which strict olefile takes for
// duplicates: case pairs are tested where olefile is not the judge.
const char *const kNames[] = {
    "data", "Ünïcødé", "Ωμέγα", "日本語", "😀x", "with space", "ABCDEFGHIJKLMNOPQRSTUVWXYZ12"};

// libolecf's tools print names beyond ASCII mangled (a surrogate pair
// comes out as other bytes), so it judges sessions of ASCII names only.
const char *const kAsciiNames[] = {"data", "Stream", "with space", "x",
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ12"};

// Sizes across the mini-stream cutoff and both sector sizes' boundaries.
const size_t kSizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 8191, 8192, 20000};

uint64_t envNumber(const char *name, uint64_t fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != 0 ? std::strtoull(v, nullptr, 10) : fallback;
}

class Session {
  public:
    Session(const std::string &path, uint32_t sectorSize, bool ascii, uint32_t seed)
        : path_(path), sectorSize_(sectorSize), ascii_(ascii), rng_(seed) {
        Node deep = stream("leaf", pattern(700, 1));
        for (int i = 7; i >= 0; --i)
            deep = storage("level" + std::to_string(i), {deep});
        // "bulk" gives 512-byte documents more FAT sectors than the header
        // lists (a DIFAT sector) and 4096-byte ones two FAT sectors.
        model_ = storage(
            "", {stream("first", pattern(100, 2)), deep, stream("bulk", pattern(7500000, 3))});
        EXPECT_EQ(writeTreeFile(path, model_, sectorSize), 0);
        committed_ = model_;
        reopen();
    }
    ~Session() {
        if (edit_ != 0)
            qelEditClose(edit_);
    }

    void step() {
        switch (rng_() % 12) {
        case 0:
        case 1:
        case 2:
            put();
            break;
        case 3:
            resize();
            break;
        case 4:
            removeStream();
            break;
        case 5:
            removeStorage();
            break;
        case 6:
            move();
            break;
        case 7:
            makeStorage();
            break;
        case 8:
        case 9:
            commit();
            break;
        case 10:
            if (rng_() % 4 == 0)
                discard();
            break;
        default:
            if (rng_() % 4 == 0) {
                commit();
                reopen();
            }
        }
    }

    void commit() {
        ASSERT_EQ(qelEditCommit(edit_), 0);
        committed_ = model_;
        ++commits_;
    }

    void check() {
        commit();
        for (const std::string &peer : installedPeers()) {
            if (ascii_ || peer != "libolecf") {
                ASSERT_EQ(peerCheck(peer, path_, model_), "OK")
                    << peer << " after " << commits_ << " commits";
            }
        }
        ASSERT_EQ(treeOrderCheck(path_), "OK");
    }

  private:
    // Every path of the model: storages (the root as "") or streams.
    void paths(const Node &n, const std::string &at, bool storages, std::vector<std::string> &out) {
        if (n.storage == storages)
            out.push_back(at);
        for (const Node &c : n.children)
            paths(c, at.empty() ? c.name : at + "/" + c.name, storages, out);
    }
    std::string pick(bool storages, bool root = true) {
        std::vector<std::string> all;
        paths(model_, "", storages, all);
        if (!root && storages)
            all.erase(all.begin());
        return all.empty() ? std::string("\x01none") : all[rng_() % all.size()];
    }
    std::string newName(const std::string &storage) {
        const std::string name = std::string(ascii_ ? kAsciiNames[rng_() % std::size(kAsciiNames)]
                                                    : kNames[rng_() % std::size(kNames)]) +
                                 (rng_() % 3 == 0 ? "" : std::to_string(rng_() % 40));
        std::string path = storage.empty() ? name : storage + "/" + name;
        return name.size() > 28 ? path.substr(0, path.size() - (name.size() - 28)) : path;
    }
    std::string join(const std::string &storage, const std::string &name) {
        return storage.empty() ? name : storage + "/" + name;
    }

    void put() {
        std::string path = rng_() % 3 == 0 ? pick(false) : newName(pick(true));
        if (path == "\x01none")
            return;
        Node *parent = nullptr;
        Node *there = findNode(model_, path, &parent);
        if (there != nullptr && there->storage)
            return;
        size_t size = kSizes[rng_() % std::size(kSizes)] + (rng_() % 4 == 0 ? rng_() % 3000 : 0);
        std::vector<uint8_t> data = pattern(size, static_cast<uint32_t>(rng_()));
        ASSERT_EQ(qelEditPutBytes(edit_, path.c_str(), data.data(), data.size()), 0) << path;
        if (there != nullptr)
            there->data = data;
        else
            parent->children.push_back(stream(path.substr(path.rfind('/') + 1), data));
    }
    void resize() {
        std::string path = pick(false);
        Node *n = findNode(model_, path);
        if (n == nullptr)
            return;
        size_t size = kSizes[rng_() % std::size(kSizes)];
        ASSERT_EQ(qelEditResizeStream(edit_, path.c_str(), size), 0) << path;
        n->data.resize(size, 0);
    }
    void eraseNode(const std::string &path) {
        Node *parent = nullptr;
        Node *n = findNode(model_, path, &parent);
        for (auto it = parent->children.begin(); it != parent->children.end(); ++it)
            if (&*it == n) {
                parent->children.erase(it);
                return;
            }
    }
    void removeStream() {
        std::string path = pick(false);
        if (path == "\x01none")
            return;
        ASSERT_EQ(qelEditRemove(edit_, path.c_str(), 0), 0) << path;
        eraseNode(path);
    }
    void removeStorage() {
        if (rng_() % 3 != 0)
            return; // storages go more slowly than they come
        std::string path = pick(true, false);
        if (path == "\x01none")
            return;
        ASSERT_EQ(qelEditRemove(edit_, path.c_str(), QEL_EDIT_RECURSIVE), 0) << path;
        eraseNode(path);
    }
    void move() {
        std::string from = rng_() % 2 ? pick(false) : pick(true, false);
        std::string to = newName(pick(true));
        if (from == "\x01none" || findNode(model_, to) != nullptr ||
            (to + "/").rfind(from + "/", 0) == 0)
            return;
        ASSERT_EQ(qelEditMove(edit_, from.c_str(), to.c_str()), 0) << from << " -> " << to;
        Node moved = *findNode(model_, from);
        eraseNode(from);
        moved.name = to.substr(to.rfind('/') + 1);
        Node *parent = nullptr;
        findNode(model_, to, &parent);
        parent->children.push_back(moved);
    }
    void makeStorage() {
        std::string path = newName(pick(true));
        Node *parent = nullptr;
        if (findNode(model_, path, &parent) != nullptr)
            return;
        ASSERT_EQ(qelEditMakeStorage(edit_, path.c_str()), 0) << path;
        parent->children.push_back(storage(path.substr(path.rfind('/') + 1), {}));
    }
    void discard() {
        ASSERT_EQ(qelEditDiscard(edit_), 0);
        model_ = committed_;
    }
    void reopen() {
        if (edit_ != 0)
            qelEditClose(edit_);
        edit_ = qelEditOpen(path_.c_str());
        ASSERT_NE(edit_, 0u);
        model_ = committed_;
    }

    std::string path_;
    uint32_t sectorSize_;
    bool ascii_;
    std::mt19937 rng_;
    Node model_, committed_;
    uintptr_t edit_ = 0;
    int commits_ = 0;
};

// Sector size, and whether the names are ASCII only.
class RandomEdits : public ::testing::TestWithParam<std::tuple<uint32_t, bool>> {};

TEST_P(RandomEdits, ReadersSeeTheModelAfterEveryCheckedCommit) {
    const uint64_t steps = envNumber("KUVET_EDIT_STEPS", 300);
    const auto seed = static_cast<uint32_t>(envNumber("KUVET_EDIT_SEED", 24));
    const auto [sectorSize, ascii] = GetParam();
    const std::string path =
        editWorkPath("random-" + std::to_string(sectorSize) + (ascii ? "-ascii" : "") + ".cfb");
    if (installedPeers().empty())
        std::printf("no independent reader installed: only the name-order search checks\n");
    Session session(path, sectorSize, ascii, seed);
    for (uint64_t i = 1; i <= steps; ++i) {
        session.step();
        if (::testing::Test::HasFatalFailure())
            FAIL() << "at step " << i << " (seed " << seed << ")";
        if (i % 50 == 0 || i == steps) {
            session.check();
            if (::testing::Test::HasFatalFailure())
                FAIL() << "at step " << i << " (seed " << seed << ")";
        }
    }
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(BothSectorSizes, RandomEdits,
                         ::testing::Combine(::testing::Values(512u, 4096u), ::testing::Bool()));

} // namespace
} // namespace kv::test
