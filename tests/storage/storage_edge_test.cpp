// The reader's edge cases on documents built to show them.
#include "storage/containers.h"
#include "storage/test_document.h"

#include <kuvet/status.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kv::test;

// An opened document over built bytes, closed at the end.
struct Opened {
    // Declared before root because root is opened through the container's handle, and members are
    // initialized in the order of their declaration. The destructor's body closes root first; the
    // container goes after it.
    ContainerStream container;
    uintptr_t root;
    explicit Opened(const Bytes &file, Container kind = Container::kPath)
        : container(file, kind), root(qelOpenStorage(container.handle(), "Root Entry")) {}
    ~Opened() {
        if (root != 0)
            qelCloseStorage(root);
    }
    // Opens the stream anew for each read, seeks to at and returns only the bytes that arrived, so
    // a short read shows as a shorter result and a failed one as an empty result.
    Bytes read(const char *name, int32_t at, int32_t count) {
        const uintptr_t s = qelOpenStream(root, name);
        EXPECT_NE(s, 0u) << name;
        // A negative count must not reach the vector's size, where it would turn into a huge
        // number.
        Bytes out(count > 0 ? count : 0);
        if (qelSeek(s, at, QEL_SEEK_SET) != at)
            ADD_FAILURE() << "seek to " << at;
        const int32_t got = qelRead(s, out.data(), count);
        out.resize(got > 0 ? got : 0);
        qelCloseStream(s);
        return out;
    }
    // Reads the whole stream by its path and fails the test if there is none, so an empty result
    // means an empty stream and not a missing one.
    Bytes all(const char *name) {
        bool found = false;
        Bytes out = readPath(root, name, &found);
        EXPECT_TRUE(found) << name;
        return out;
    }
};

// The range must lie within b: at + n may not pass its size.
Bytes slice(const Bytes &b, size_t at, size_t n) {
    return Bytes(b.begin() + at, b.begin() + at + n);
}

TEST(StorageEdges, MiniSectorBoundaryAtPosition60ReachesTheNextMiniSectorOfTheChain) {
    // Mini sectors chained 0, 9, 1, 2 ... 8: the second lies in the second
    // sector of the mini stream, at offset 64.
    TestDocument doc;
    const Bytes data = patternBytes(640, 7);
    doc.hang(0,
             {doc.addStreamAt("Chained", 640, doc.addMini(data, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8}))});
    Opened d(doc.build());
    ASSERT_NE(d.root, 0u);
    // The read takes 4 bytes from the end of mini sector 0 and 6 from the start of mini sector 9,
    // which lies at 9 * 64 = 576 in the mini stream. A reader that simply went on to mini sector 1
    // would return the third piece of the data.
    EXPECT_EQ(d.read("Chained", 60, 10), slice(data, 60, 10));
    EXPECT_EQ(d.all("Chained"), data);
}

TEST(StorageEdges, A600ByteReadTakes512FromTheFirstSectorAnd88FromTheNext) {
    TestDocument doc;
    const Bytes data = patternBytes(5000, 8);
    doc.hang(0, {doc.addStreamAt("Scattered", 5000,
                                 doc.addRegular(data, {3, 0, 9, 1, 8, 2, 7, 4, 6, 5}))});
    Opened d(doc.build());
    ASSERT_NE(d.root, 0u);
    // The first 512 bytes lie in sector 3 and the next 88 in sector 0, so the chain runs backwards
    // in the file at this step.
    EXPECT_EQ(d.read("Scattered", 0, 600), slice(data, 0, 600));
    // Position 1000 is in the second piece, bytes 512 to 1023: 24 bytes come from sector 0 and the
    // other 76 from sector 9.
    EXPECT_EQ(d.read("Scattered", 1000, 100), slice(data, 1000, 100));
    EXPECT_EQ(d.all("Scattered"), data);
}

TEST(StorageEdges, The4095And4096ByteStreamsComeFromTheMiniStreamAndFromSectors) {
    // Both entries point at start 0: mini sector 0 for the smaller, sector 0
    // for the larger. Reading either from the wrong place gives wrong bytes.
    TestDocument doc;
    const Bytes regular = patternBytes(4096, 9);
    const Bytes mini = patternBytes(4095, 10);
    const uint32_t r = doc.addStream("R", regular);
    const uint32_t m = doc.addStream("M", mini);
    // The test proves something only if both chains start at the same number, so this is checked
    // before the document is built.
    ASSERT_EQ(doc.entry(r).start, 0u);
    ASSERT_EQ(doc.entry(m).start, 0u);
    doc.hang(0, {r, m});
    Opened d(doc.build());
    ASSERT_NE(d.root, 0u);
    EXPECT_EQ(d.all("R"), regular);
    EXPECT_EQ(d.all("M"), mini);
}

TEST(StorageEdges, TheRootIsFoundByItsTypeWhateverItsName) {
    TestDocument doc;
    // The name is emptied before build() writes the directory, so none of the non-empty names
    // tried below can match it.
    doc.entry(0).name = "";
    const Bytes data = patternBytes(10, 1);
    doc.hang(0, {doc.addStream("x", data)});
    const Bytes file = doc.build();
    for (const char *name : {"", "Root Entry", "anything"}) {
        ContainerStream c(file, Container::kMemory);
        const uintptr_t root = qelOpenStorage(c.handle(), name);
        ASSERT_NE(root, 0u) << name;
        bool found = false;
        // The stream was stored as "x": stream names are matched without regard to case.
        EXPECT_EQ(readPath(root, "X", &found), data);
        qelCloseStorage(root);
    }
}

TEST(StorageEdges, NameLength66IsNeverMatched) {
    TestDocument doc;
    const uint32_t a = doc.addStream("a", patternBytes(5, 1));
    const uint32_t b = doc.addStream("b", patternBytes(5, 2));
    const uint32_t c = doc.addStream("c", patternBytes(5, 3));
    doc.hang(0, {a, b, c});
    // A name field holds 64 bytes, so 66 is more than it can. The length has to be set before
    // build(), which would otherwise write (1 + 1) * 2 = 4.
    doc.entry(b).nameLength = 66;
    Opened d(doc.build());
    ASSERT_NE(d.root, 0u);
    const uintptr_t a0 = qelOpenStream(d.root, "a");
    EXPECT_NE(a0, 0u);
    qelCloseStream(a0);
    EXPECT_EQ(qelOpenStream(d.root, "b"), 0u);
    // hang() links the children as right siblings, a to b to c, so c can be reached only by
    // passing through b. The search stops at the bad entry instead of stepping over it.
    EXPECT_EQ(qelOpenStream(d.root, "c"), 0u) << "reachable only through b";
    EXPECT_EQ(listStorage(d.root).size(), 1u);
}

TEST(StorageEdges, ZeroLengthStreamsReadNothingWhateverTheirStart) {
    TestDocument doc;
    std::vector<uint32_t> kids;
    kids.push_back(doc.addStream("filler", patternBytes(100, 1)));
    // The starts are the end mark, the free mark, mini sector 0, which holds the filler's bytes,
    // and a number far outside. With start 0, a reader that ignored the size would return the
    // filler.
    for (uint32_t start : {0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 0x7FFFFFFFu})
        kids.push_back(doc.addStreamAt(std::string("z").append(std::to_string(start)), 0, start));
    doc.hang(0, kids);
    Opened d(doc.build());
    ASSERT_NE(d.root, 0u);
    for (const char *name : {"z4294967294", "z4294967295", "z0", "z2147483647"})
        EXPECT_EQ(d.all(name), Bytes{}) << name;
}

TEST(StorageEdges, WithoutAMiniFatSmallStreamsReadNothing) {
    TestDocument doc;
    const Bytes big = patternBytes(5000, 1);
    doc.hang(0, {doc.addStream("big", big), doc.addStream("small", patternBytes(100, 2))});
    Bytes file = doc.build();
    // Only the count in the header changes; the MiniFAT's start and sector stay in the file. The
    // big stream is over the 4096 cutoff and does not need them.
    put32(file, 64, 0); // no MiniFAT sectors
    Opened d(file);
    ASSERT_NE(d.root, 0u);
    // The small stream is still found by its name; only its data is out of reach.
    EXPECT_EQ(d.all("big"), big);
    EXPECT_EQ(d.all("small"), Bytes{});
}

TEST(StorageEdges, ADocumentInsideAStreamOpensThroughTheStreamsHandle) {
    // Embedded objects are whole compound documents kept as streams.
    TestDocument inner;
    const Bytes leaf = patternBytes(5000, 4);
    const Bytes note = patternBytes(70, 5);
    inner.hang(0, {inner.addStream("Leaf", leaf), inner.addStream("Note", note)});
    TestDocument outer;
    // The inner file is 7680 bytes, a header and 14 sectors, so the outer document keeps it in
    // regular sectors. Leaf and Note then test the inner document's regular sectors and its mini
    // stream through that one stream.
    outer.hang(0, {outer.addStream("Embedded", inner.build())});
    for (Container kind : kAllContainers) {
        SCOPED_TRACE(containerName(kind));
        Opened d(outer.build(), kind);
        ASSERT_NE(d.root, 0u);
        const uintptr_t embedded = qelOpenStream(d.root, "Embedded");
        ASSERT_NE(embedded, 0u);
        const uintptr_t nested = qelOpenStorage(embedded, "");
        ASSERT_NE(nested, 0u);
        bool found = false;
        EXPECT_EQ(readPath(nested, "Leaf", &found), leaf);
        EXPECT_EQ(readPath(nested, "Note", &found), note);
        // The nested storage is closed before the stream it reads through, and that stream before
        // the outer root, which d closes last.
        EXPECT_EQ(qelCloseStorage(nested), 0);
        qelCloseStream(embedded);
    }
}

TEST(StorageEdges, AReadThatRunsOffTheFileCountsOnlyWhatArrived) {
    TestDocument doc;
    const Bytes data = patternBytes(5000, 3);
    doc.hang(0, {doc.addStream("s", data)}); // sectors 0-9, directory and FAT after them
    Bytes file = doc.build();
    // Move the stream's last sectors past the end of the file.
    doc.setFat(file, 7, 100); // inside the FAT, past the end of the file
    Opened d(file);
    ASSERT_NE(d.root, 0u);
    const uintptr_t s = qelOpenStream(d.root, "s");
    Bytes got(5000);
    // Sectors 0 to 7 are still linked, so 4096 of the 5000 bytes arrive. The call returns that
    // count and not an error.
    EXPECT_EQ(qelRead(s, got.data(), 5000), 8 * 512);
    EXPECT_EQ(qelSeek(s, 0, QEL_SEEK_CUR), 8 * 512) << "the position follows what was read";
    got.resize(8 * 512);
    EXPECT_EQ(got, slice(data, 0, 8 * 512));
    qelCloseStream(s);
}

} // namespace

// Every refusal of the open, and every stream read short, leaves the
// thread's reason: what was wrong, with the values.
struct RefusalCase {
    const char *what;
    // Changes a copy of the sound file in place; it may also shorten it.
    std::function<void(Bytes &)> damage;
    int32_t reason;
    const char *sentence;
};

TEST(StorageReasons, EveryRefusedOpenSaysWhy) {
    TestDocument doc;
    doc.addStream("a", Bytes(100, 1));
    // The file has four sectors: mini stream, directory, MiniFAT and FAT. The sentence for the FAT
    // count quotes that number, so adding data here changes it. The stream is not hung under the
    // root, so the root has no children.
    const Bytes sound = doc.build();
    // The numbers are header offsets as build() writes them: 28 byte order mark, 30 and 32 the
    // sector shifts, 44 FAT count, 48 directory start, 56 cutoff. A shift is a power of two, so 12
    // means 4096 bytes and 7 means 128.
    const RefusalCase cases[] = {
        {"signature", [](Bytes &f) { put32(f, 0, 0xE011CFD1); }, KUVET_REASON_STORAGE_NOT_DOCUMENT,
         "not a compound document: the file does not start with D0 CF 11 E0 A1 B1 1A E1"},
        {"too short", [](Bytes &f) { f.resize(60); }, KUVET_REASON_STORAGE_NOT_DOCUMENT,
         "not a compound document: the file is shorter than its header"},
        {"byte order", [](Bytes &f) { put16(f, 28, 0xFEFF); }, KUVET_REASON_STORAGE_UNSUPPORTED,
         "byte order mark 0xFEFF is not 0xFFFE"},
        {"version 4", [](Bytes &f) { put16(f, 30, 12); }, KUVET_REASON_STORAGE_UNSUPPORTED,
         "sector shift 12: 4096-byte sectors"},
        {"mini sectors", [](Bytes &f) { put16(f, 32, 7); }, KUVET_REASON_STORAGE_UNSUPPORTED,
         "mini sector shift 7: 128-byte mini sectors"},
        {"cutoff", [](Bytes &f) { put32(f, 56, 4095); }, KUVET_REASON_STORAGE_UNSUPPORTED,
         "mini stream cutoff 4095 is not 4096"},
        {"no FAT", [](Bytes &f) { put32(f, 44, 0); }, KUVET_REASON_STORAGE_DAMAGED,
         "the header counts no FAT sector"},
        {"FAT count", [](Bytes &f) { put32(f, 44, 1000); }, KUVET_REASON_STORAGE_DAMAGED,
         "the header counts 1000 FAT sectors in a file of 4 sectors"},
        {"directory outside", [](Bytes &f) { put32(f, 48, 0x00FFFFFF); },
         KUVET_REASON_STORAGE_DAMAGED, "the directory's first sector, 16777215, is not in the FAT"},
    };
    for (const RefusalCase &c : cases) {
        Bytes file = sound;
        c.damage(file);
        ContainerStream container(file, Container::kMemory);
        EXPECT_EQ(qelOpenStorage(container.handle(), ""), 0u) << c.what;
        KUVETREASON reason{};
        // The call both fills the struct and returns the reason's code, so the sentence checked
        // next belongs to the same failure.
        EXPECT_EQ(GetLastReason(&reason), c.reason) << c.what;
        EXPECT_STREQ(reason.szText, c.sentence) << c.what;
    }
    Opened opened(sound);
    ASSERT_NE(opened.root, 0u);
    // The last refused case left a reason behind, so finding none here shows that it was cleared.
    // Null may be passed when only the code is wanted.
    EXPECT_EQ(GetLastReason(nullptr), KUVET_REASON_NONE) << "a success leaves none";
    EXPECT_EQ(qelOpenStream(opened.root, "b"), 0u);
    KUVETREASON reason{};
    EXPECT_EQ(GetLastReason(&reason), KUVET_REASON_STORAGE_NOT_FOUND);
    EXPECT_STREQ(reason.szText, "no stream named b");
    EXPECT_EQ(qelOpenStorage(opened.root, "c"), 0u);
    EXPECT_EQ(GetLastReason(&reason), KUVET_REASON_STORAGE_NOT_FOUND);
    EXPECT_STREQ(reason.szText, "no storage named c");
}
