// Listing the storages of a document while it is being created: entries in
// creation order, streams with the bytes written so far.
#include "writer_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::test {
namespace {

// One visitor call's arguments, kept so that a whole listing can be compared with a literal
// vector. The defaulted == checks every field, so a wrong entry number fails as surely as a wrong
// size.
struct Listed {
    uint32_t entry;
    std::string name;
    int32_t type;
    uint32_t size;
    bool operator==(const Listed &) const = default;
};

void PrintTo(const Listed &l, std::ostream *os) {
    *os << l.entry << " " << l.name << " type " << l.type << " size " << l.size;
}

// The visitor has no captures, so the vector reaches it through the context pointer. Returning 0
// lets the enumeration go on; its own return value, here the number of entries, goes to result
// when the caller passes one.
std::vector<Listed> listing(uintptr_t storage, int32_t *result = nullptr) {
    std::vector<Listed> out;
    const int32_t n = qelEnumStorage(
        storage,
        [](void *context, uint32_t entry, const char *name, int32_t type, uint32_t size) {
            static_cast<std::vector<Listed> *>(context)->push_back(Listed{entry, name, type, size});
            return int32_t{0};
        },
        &out);
    if (result != nullptr)
        *result = n;
    return out;
}

TEST(CreatedListing, EntriesInCreationOrderWithTheBytesWrittenSoFar) {
    NewDocument doc(workPath("listing.cfb"));
    ASSERT_NE(doc.root, 0u);
    int32_t n = 0;
    EXPECT_TRUE(listing(doc.root, &n).empty());
    EXPECT_EQ(n, 0);
    // Names that sort in another order than they are created.
    const uintptr_t m = qelCreateStream(doc.root, "M");
    ASSERT_TRUE(writeAll(m, pattern(100, 1))); // still pending
    const uintptr_t sub = qelCreateStorage(doc.container, doc.root, "Sub");
    const uintptr_t a = qelCreateStream(doc.root, "A");
    ASSERT_TRUE(writeAll(a, pattern(5000, 2))); // 4096 in sectors, 904 pending
    const uintptr_t z = qelCreateStream(doc.root, "ZZZ");
    qelCloseStream(z);
    const uintptr_t x = qelCreateStream(sub, "x");
    ASSERT_TRUE(writeAll(x, pattern(10, 3)));
    qelCloseStream(x);
    const uintptr_t inner = qelCreateStorage(doc.container, sub, "Inner");

    // M and A are still open here, so their sizes must include bytes not yet in the container.
    // Entry numbers run over the whole document with the root as 0: Sub's children get 5 and 6
    // because four entries were created before them.
    const std::vector<Listed> root = listing(doc.root, &n);
    EXPECT_EQ(root, (std::vector<Listed>{{1, "M", QEL_STGTY_STREAM, 100},
                                         {2, "Sub", QEL_STGTY_STORAGE, 0},
                                         {3, "A", QEL_STGTY_STREAM, 5000},
                                         {4, "ZZZ", QEL_STGTY_STREAM, 0}}));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(listing(sub), (std::vector<Listed>{{5, "x", QEL_STGTY_STREAM, 10},
                                                 {6, "Inner", QEL_STGTY_STORAGE, 0}}));
    EXPECT_TRUE(listing(inner).empty());

    // A visitor that stops at the first entry.
    EXPECT_EQ(
        qelEnumStorage(
            doc.root, [](void *, uint32_t, const char *, int32_t, uint32_t) { return 1; }, nullptr),
        1);
    EXPECT_EQ(qelEnumStorage(m, nullptr, nullptr), -1) << "a stream is no storage";

    // Both streams have to be closed before the commit, which fails while a stream is open.
    qelCloseStream(m);
    qelCloseStream(a);
    qelCloseStorage(inner);
    qelCloseStorage(sub);
    ASSERT_EQ(doc.finish(), 0);
}

// A visitor that creates entries in the same document while the listing
// runs (the entry array moves many times over): every entry of the listing
// still comes with its own name, type and size, and the new ones wait for
// the next listing.
TEST(CreatedListing, AVisitorMayCreateEntriesInTheDocumentItLists) {
    NewDocument doc(workPath("listing-grows.cfb"));
    ASSERT_NE(doc.root, 0u);
    for (const char *name : {"a", "b", "c"})
        qelCloseStream(qelCreateStream(doc.root, name));
    struct Visit {
        uintptr_t root;
        int created = 0;
        std::vector<Listed> seen;
    } visit{doc.root, 0, {}};
    const int32_t n = qelEnumStorage(
        doc.root,
        [](void *context, uint32_t entry, const char *name, int32_t type, uint32_t size) {
            auto *v = static_cast<Visit *>(context);
            // Enough entries to move the array far away, before the name
            // the visitor was given is read.
            for (int i = 0; i < 1500; ++i, ++v->created)
                qelCloseStream(qelCreateStream(
                    v->root, std::string("n").append(std::to_string(v->created)).c_str()));
            v->seen.push_back(Listed{entry, name, type, size});
            return int32_t{0};
        },
        &visit);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(visit.seen, (std::vector<Listed>{{1, "a", QEL_STGTY_STREAM, 0},
                                               {2, "b", QEL_STGTY_STREAM, 0},
                                               {3, "c", QEL_STGTY_STREAM, 0}}));
    int32_t later = 0;
    EXPECT_EQ(listing(doc.root, &later).size(), 3u + 4500u);
    EXPECT_EQ(later, 3 + 4500);
}

} // namespace
} // namespace kv::test
