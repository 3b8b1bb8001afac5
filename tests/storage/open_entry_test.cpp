// Listing by raw names past damaged entries (qelEnumStorageEntries) and
// opening entries by number (qelOpenEntry).
#include "storage/containers.h"
#include "storage/test_document.h"

#include <gtest/gtest.h>

namespace {

using namespace kv::test;
using namespace std::string_literals;

// One visited entry, copied out of the callback so that it outlives the listing. The defaulted
// comparison lets a test check a whole listing at once, including its order.
struct Seen {
    uint32_t entry;
    std::string name;
    int32_t type;
    uint32_t size;
    bool damaged;
    bool operator==(const Seen &) const = default;
};

// Collects what qelEnumStorageEntries visits, in visiting order. visited, when given, receives the
// call's own return value, so a test can compare that count with the entries that really arrived.
std::vector<Seen> entriesOf(uintptr_t storage, int32_t *visited = nullptr) {
    std::vector<Seen> out;
    const int32_t n = qelEnumStorageEntries(
        storage,
        [](void *context, const QELENTRYINFO *e) {
            static_cast<std::vector<Seen> *>(context)->push_back(Seen{
                // The name is built from its length and not up to a NUL, so a name such as "ab\0x"
                // keeps all four characters.
                e->entry, std::string(e->name, e->nameLength), e->type, e->size, e->damaged != 0});
            // Zero asks for the next entry.
            return int32_t{0};
        },
        &out);
    if (visited != nullptr)
        *visited = n;
    return out;
}

// The directory entry's name length field, set in the built file.
void setNameLength(Bytes &file, uint32_t entry, uint16_t length) {
    // Header offset 48 holds the number of the first directory sector.
    const uint32_t firstDirSector = get32(file, 48);
    // The header fills the first 512 bytes, so sector n starts at (n + 1) * 512. Entries take 128
    // bytes each, with the length right after the 64-byte name: for entry 1 that is 192 bytes into
    // the directory. The sum takes the directory sectors as lying next to each other, which
    // matters from entry 4 on, as one sector holds four entries.
    put16(file, (firstDirSector + 1) * 512 + entry * 128 + 64, length);
}

// Keeps a container in memory and its root storage open for one test. root() is 0 when the
// document was refused, so tests check it before relying on it.
class OpenedDocument {
  public:
    explicit OpenedDocument(const Bytes &file)
        : container_(file, Container::kMemory), root_(qelOpenStorage(container_.handle(), "")) {}
    // The root is closed here, before the members are destroyed, so the container is still open at
    // that point.
    ~OpenedDocument() {
        if (root_ != 0)
            qelCloseStorage(root_);
    }
    uintptr_t root() const { return root_; }

  private:
    // Must stay declared before root_, which is initialised from its handle.
    ContainerStream container_;
    uintptr_t root_;
};

// Opens a stream by number, reads it to the end and closes it. A refused open also gives empty
// bytes, so this proves something only against content that is not empty.
Bytes readEntry(uintptr_t storage, uint32_t entry) {
    const uintptr_t stream = qelOpenEntry(storage, entry, QEL_STGTY_STREAM);
    if (stream == 0)
        return {};
    Bytes data = readAll(stream);
    qelCloseStream(stream);
    return data;
}

TEST(ListingPastDamage, ADamagedEntryIsReportedAndItsSiblingsAndChildrenStillCome) {
    TestDocument doc;
    const Bytes a = patternBytes(10, 1), c = patternBytes(20, 2), x = patternBytes(30, 3);
    const uint32_t ea = doc.addStream("A", a);
    TestDocument::Entry bad{"Bad", 2};
    // The name field is 64 bytes long, so 66 cannot be a true length.
    bad.nameLength = 66;
    const uint32_t eb = doc.addEntry(bad);
    const uint32_t ec = doc.addStream("C", c);
    TestDocument::Entry badStorage{"S", 1};
    badStorage.nameLength = 70;
    const uint32_t es = doc.addEntry(badStorage);
    const uint32_t ex = doc.addStream("X", x);
    doc.hang(0, {ea, eb, ec, es}); // C and S hang only from Bad's right link
    doc.hang(es, {ex});
    OpenedDocument opened(doc.build());
    ASSERT_NE(opened.root(), 0u);

    // The name search keeps its rule: nothing behind the bad entry is found.
    EXPECT_EQ(listStorage(opened.root()).size(), 1u);
    EXPECT_EQ(qelOpenStream(opened.root(), "C"), 0u);

    // All four entries are visited, damaged ones included. A damaged entry keeps its number and
    // type but is reported with an empty name and size 0.
    int32_t visited = 0;
    const std::vector<Seen> seen = entriesOf(opened.root(), &visited);
    EXPECT_EQ(visited, 4);
    EXPECT_EQ(seen, (std::vector<Seen>{{ea, "A", 2, 10, false},
                                       {eb, "", 2, 0, true},
                                       {ec, "C", 2, 20, false},
                                       {es, "", 1, 0, true}}));
    EXPECT_EQ(readEntry(opened.root(), ec), c);
    // The storage's name length of 70 is damaged too, yet its number still leads to its child X.
    const uintptr_t sub = qelOpenEntry(opened.root(), es, QEL_STGTY_STORAGE);
    ASSERT_NE(sub, 0u) << "a damaged name does not keep a storage shut";
    EXPECT_EQ(entriesOf(sub), (std::vector<Seen>{{ex, "X", 2, 30, false}}));
    EXPECT_EQ(readEntry(sub, ex), x);
    EXPECT_EQ(qelCloseStorage(sub), 0);
}

// Changes one entry per case and lists it with a sound sibling behind it. Whatever the verdict on
// the first entry, the sibling must still be listed.
TEST(ListingPastDamage, WhatCountsAsDamaged) {
    struct Case {
        const char *what;
        uint8_t type;
        uint16_t nameLength; // 0xFFFF: left as written
        bool damaged;
    };
    // Lengths count bytes of two-byte characters, so an odd one is damaged. Zero is damaged only
    // in a used entry: with type 0 the same length is accepted.
    const Case cases[] = {
        {"name length 66", 2, 66, true},
        {"odd name length", 2, 7, true},
        {"name length 0 in a used entry", 2, 0, true},
        {"object type 6", 6, 0xFFFF, true},
        {"object type 200", 200, 0xFFFF, true},
        {"an unused entry with name length 0", 0, 0, false},
        {"a lock-bytes entry (type 3)", 3, 0xFFFF, false},
        {"a sound stream", 2, 0xFFFF, false},
    };
    for (const Case &c : cases) {
        TestDocument doc;
        const uint32_t e = doc.addEntry({"Name", c.type});
        const uint32_t after = doc.addStream("After", patternBytes(5, 1));
        doc.hang(0, {e, after});
        Bytes file = doc.build();
        // The length is changed after the build, so the rest of the file stays as the builder
        // wrote it.
        if (c.nameLength != 0xFFFF)
            setNameLength(file, e, c.nameLength);
        OpenedDocument opened(file);
        ASSERT_NE(opened.root(), 0u) << c.what;
        const std::vector<Seen> seen = entriesOf(opened.root());
        // Asserted because the checks below index both elements. The changed entry was hung first
        // and is expected at index 0.
        ASSERT_EQ(seen.size(), 2u) << c.what;
        EXPECT_EQ(seen[0].damaged, c.damaged) << c.what;
        EXPECT_EQ(seen[1].name, "After") << c.what;
    }
}

TEST(ListingPastDamage, AZeroLengthStreamIsSoundWhateverItsStart) {
    TestDocument doc;
    // Sector 123456 lies far past the end of this small file, but a stream of size 0 has no sector
    // to look up, so its start must not count as damage.
    const uint32_t e = doc.addStreamAt("Nothing", 0, 123456);
    doc.hang(0, {e});
    OpenedDocument opened(doc.build());
    const std::vector<Seen> seen = entriesOf(opened.root());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].damaged);
    // Opened by hand and not through readEntry, whose empty result would look the same for a
    // refused open.
    const uintptr_t stream = qelOpenEntry(opened.root(), e, QEL_STGTY_STREAM);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(readAll(stream), Bytes{});
    qelCloseStream(stream);
}

// The pairs differ only by case, by what follows a NUL, or by entry type. Each stream has its own
// length, 11 to 15 bytes, so opening the wrong one of a pair shows up in the bytes read.
TEST(OpenByNumber, NamesThatTheSearchConfusesEachOpenAsThemselves) {
    TestDocument doc;
    const Bytes d1 = patternBytes(11, 1), d2 = patternBytes(12, 2), d3 = patternBytes(13, 3),
                d4 = patternBytes(14, 4), d5 = patternBytes(15, 5);
    const uint32_t foo = doc.addStream("Foo", d1);
    const uint32_t lower = doc.addStream("foo", d2);
    // The s suffix keeps the NUL and the x, where a plain literal would be cut to "ab" on
    // conversion.
    const uint32_t cut = doc.addStream("ab\0x"s, d3);
    const uint32_t ab = doc.addStream("ab", d4);
    const uint32_t storage = doc.addEntry({"same", 1});
    const uint32_t stream = doc.addStream("same", d5);
    doc.hang(0, {foo, lower, cut, ab, storage, stream});
    OpenedDocument opened(doc.build());
    const std::vector<Seen> seen = entriesOf(opened.root());
    std::vector<std::string> names;
    for (const Seen &s : seen)
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Foo", "foo", "ab\0x"s, "ab", "same", "same"}));
    EXPECT_EQ(readEntry(opened.root(), foo), d1);
    EXPECT_EQ(readEntry(opened.root(), lower), d2);
    EXPECT_EQ(readEntry(opened.root(), cut), d3);
    EXPECT_EQ(readEntry(opened.root(), ab), d4);
    EXPECT_EQ(readEntry(opened.root(), stream), d5);
    const uintptr_t sub = qelOpenEntry(opened.root(), storage, QEL_STGTY_STORAGE);
    EXPECT_NE(sub, 0u);
    EXPECT_EQ(qelCloseStorage(sub), 0);
}

// An entry opens by number only if it is a direct child of the given storage and its type is the
// one asked for.
TEST(OpenByNumber, RefusesWhatIsNotThatKindOfEntryInThatStorage) {
    TestDocument doc;
    const uint32_t sub = doc.addEntry({"Sub", 1});
    const uint32_t inner = doc.addStream("Inner", patternBytes(9, 1));
    const uint32_t unused = doc.addEntry({"", 0});
    const uint32_t top = doc.addStream("Top", patternBytes(8, 2));
    doc.hang(0, {sub, unused, top});
    doc.hang(sub, {inner});
    OpenedDocument opened(doc.build());
    const uintptr_t root = opened.root();
    struct Case {
        const char *what;
        uint32_t entry;
        int32_t type;
    };
    // Each row breaks a rule for a number that is otherwise usable, apart from 4000, which is far
    // beyond the five entries of this document.
    const Case refused[] = {
        {"an entry of another storage", inner, QEL_STGTY_STREAM},
        {"the root", 0, QEL_STGTY_STORAGE},
        {"the root as a stream", 0, QEL_STGTY_STREAM},
        {"an unused entry", unused, QEL_STGTY_STREAM},
        {"a storage as a stream", sub, QEL_STGTY_STREAM},
        {"a stream as a storage", top, QEL_STGTY_STORAGE},
        {"a type that is neither", top, 3},
        {"a number past the directory", 4000, QEL_STGTY_STREAM},
    };
    for (const Case &c : refused)
        EXPECT_EQ(qelOpenEntry(root, c.entry, c.type), 0u) << c.what;
    // The numbers refused above open once the type and the parent are right, so the refusals came
    // from the check and not from broken entries.
    EXPECT_EQ(readEntry(root, top), patternBytes(8, 2));
    const uintptr_t s = qelOpenEntry(root, sub, QEL_STGTY_STORAGE);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(readEntry(s, inner), patternBytes(9, 1));
    EXPECT_EQ(qelOpenEntry(s, top, QEL_STGTY_STREAM), 0u) << "the parent's entry";
    EXPECT_EQ(qelCloseStorage(s), 0);
    // A null storage gives -1, which stays distinct from 0 for a storage with nothing in it.
    EXPECT_EQ(qelEnumStorageEntries(0, nullptr, nullptr), -1);
}

// Opening by number is refused while the document is still being written, even though a stream has
// already been created in it and closed.
TEST(OpenByNumber, RefusesADocumentBeingCreated) {
    const std::string path = workPath("open-entry-created.cfb");
    const uintptr_t container = qelOpen(path.c_str(), nullptr, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
    ASSERT_NE(container, 0u);
    const uintptr_t root = qelCreateStorage(container, 0, "Root Entry");
    ASSERT_NE(root, 0u);
    const uintptr_t stream = qelCreateStream(root, "S");
    ASSERT_NE(stream, 0u);
    qelCloseStream(stream);
    EXPECT_EQ(qelOpenEntry(root, 1, QEL_STGTY_STREAM), 0u);
    // The storage is closed before its container, and both closes must still succeed after the
    // refused open.
    EXPECT_EQ(qelCloseStorage(root), 0);
    EXPECT_EQ(qelClose(container), 0);
}

} // namespace
