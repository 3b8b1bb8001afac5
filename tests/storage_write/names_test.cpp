// UTF-16 names, class ids, state bits and times of written documents, read
// back through the library and by independent readers (olefile, gsf), and
// the order of every sibling tree written, checked by a binary search of
// each entry in the published order (tree_order_check.py).
#include "writer_fixture.h"

#include <kuvet/storage.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// The probes for olefile and the scripts run under the same absolute path, so an import that works
// in the probe works in the run too, whatever PATH says.
constexpr char kPython[] = "/usr/bin/python3";

// Only the exit status of the probe counts and its output is dropped. The tests skip, rather than
// fail, when a peer reader is absent.
bool available(const std::string &probe) {
    int status = 0;
    run(probe, &status);
    return status == 0;
}

// The length is taken in UTF-16 units from nameLength, so nothing depends on a terminating zero,
// and a control unit such as U+0005 stays part of the string.
std::u16string units(const QELENTRYINFOW &info) {
    return std::u16string(reinterpret_cast<const char16_t *>(info.name), info.nameLength);
}

// The context pointer is the vector itself, and each entry is copied into it, so the result stays
// usable after the enumeration ends. The status of the enumeration is not passed on: a caller sees
// a failure as missing entries, which is why the tests check sizes or look for names.
std::vector<QELENTRYINFOW> listing(uintptr_t storage) {
    std::vector<QELENTRYINFOW> out;
    qelEnumStorageEntriesW(
        storage,
        [](void *context, const QELENTRYINFOW *info) {
            static_cast<std::vector<QELENTRYINFOW> *>(context)->push_back(*info);
            return int32_t{0};
        },
        &out);
    return out;
}

// Names from every script the tests meet, two that narrow to the same
// 8-bit name among them (U+03A9 and U+00A9 both have the low byte A9).
const char *const kNames[] = {
    "Ωmega", "©mega", "Ελληνικά", "Кириллица", "漢字テスト", "café.txt", "\u0005SummaryInformation",
    "Ab",    "aB"};

// Each stream at the top holds its own name in UTF-8 as its content. A test that opens a stream by
// a folded name can therefore tell from the bytes which entry it got.
std::string writeNamedDocument(const std::string &file) {
    const std::string path = workPath(file);
    NewDocument doc(path);
    for (const char *name : kNames) {
        const uintptr_t s = qelCreateStreamUtf8(doc.root, name);
        EXPECT_NE(s, 0u) << name;
        EXPECT_TRUE(writeAll(s, std::vector<uint8_t>(name, name + std::strlen(name))));
        qelCloseStream(s);
    }
    const uintptr_t sub = qelCreateStorageUtf8(doc.root, "Папка");
    EXPECT_NE(sub, 0u);
    // The same name as a stream of the root, one level down: names need to be distinct only within
    // one storage. It is closed without a write, so it is empty.
    const uintptr_t inner = qelCreateStreamUtf8(sub, "Ωmega");
    EXPECT_NE(inner, 0u);
    qelCloseStream(inner);
    qelCloseStorage(sub);
    EXPECT_EQ(doc.finish(), 0);
    return path;
}

TEST(Utf16Names, WrittenNamesComeBackAsTheirUnits) {
    const std::string path = writeNamedDocument("utf16-names.cfb");
    const uintptr_t container = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    const uintptr_t root = qelOpenStorage(container, "");
    ASSERT_NE(root, 0u);
    std::vector<std::u16string> names;
    // The order of the listing is not checked here; each expected name is only searched for.
    for (const QELENTRYINFOW &e : listing(root))
        names.push_back(units(e));
    for (const char16_t *expected :
         {u"Ωmega", u"©mega", u"Ελληνικά", u"Кириллица", u"漢字テスト", u"café.txt", u"Ab", u"aB",
          u"Папка", u"\u0005SummaryInformation"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end());
    // The search by the published rule: case folds through Greek too, and
    // of two names that are the same name the exact one is taken.
    const char16_t upper[] = u"ΩMEGA";
    // The length is 5 units, without the terminator. No entry is spelled this way, so the search
    // can succeed only by folding case.
    const uintptr_t omega = qelOpenStreamW(root, reinterpret_cast<const uint16_t *>(upper), 5);
    ASSERT_NE(omega, 0u);
    char bytes[16] = {};
    // Ω is two bytes in UTF-8 and "mega" four, which makes 6. "©mega" is 6 bytes long as well, so
    // only the comparison of the content rules it out. The zeroed buffer supplies the terminator
    // for that comparison.
    EXPECT_EQ(qelRead(omega, bytes, sizeof bytes), 6);
    EXPECT_STREQ(bytes, "Ωmega");
    qelCloseStream(omega);
    const char16_t ab[] = u"aB";
    // "Ab" and "aB" fold to the same name and both exist, so the two bytes read show which was
    // opened.
    const uintptr_t exact = qelOpenStreamW(root, reinterpret_cast<const uint16_t *>(ab), 2);
    ASSERT_NE(exact, 0u);
    EXPECT_EQ(qelRead(exact, bytes, sizeof bytes), 2);
    // The buffer still holds the tail of the earlier read, "aBmega" by now, so the string is cut
    // at 2 bytes.
    EXPECT_EQ(std::string(bytes, 2), "aB");
    qelCloseStream(exact);
    const char16_t storageName[] = u"ПАПКА";
    // The same name is tried as a stream and then as a storage. As the second call succeeds, the
    // first 0 comes from the kind of the entry and not from a failed search.
    EXPECT_EQ(qelOpenStreamW(root, reinterpret_cast<const uint16_t *>(storageName), 5), 0u)
        << "a storage is no stream";
    const uintptr_t folder =
        qelOpenStorageW(root, reinterpret_cast<const uint16_t *>(storageName), 5);
    ASSERT_NE(folder, 0u);
    EXPECT_EQ(listing(folder).size(), 1u);
    qelCloseStorage(folder);
    qelCloseStorage(root);
    qelClose(container);
}

TEST(Utf16Names, NamesTheCallsRefuse) {
    NewDocument doc(workPath("utf16-refused.cfb"));
    // Each name the calls take makes a stream, closed at once.
    auto takes = [&](uintptr_t stream) {
        qelCloseStream(stream);
        return stream != 0;
    };
    // The length is passed explicitly, so the 0 in the middle is a unit of the name and not its
    // end. With length 0 the same array serves as the empty name.
    const uint16_t nul[] = {'a', 0, 'b'};
    EXPECT_EQ(qelCreateStreamW(doc.root, nul, 3), 0u) << "a 0 unit inside";
    EXPECT_EQ(qelCreateStreamW(doc.root, nul, 0), 0u) << "empty";
    // One buffer serves both sides of the limit: an entry has 64 bytes for its name, which is 31
    // units and a terminating zero.
    const std::vector<uint16_t> long32(32, 'x');
    EXPECT_EQ(qelCreateStreamW(doc.root, long32.data(), 32), 0u) << "32 units";
    EXPECT_TRUE(takes(qelCreateStreamW(doc.root, long32.data(), 31))) << "31 units fit";
    // C3 opens a two-byte sequence that never gets its second byte. ED A0 80 would decode to the
    // lone surrogate U+D800, and C0 AF to '/', which has a one-byte form.
    EXPECT_EQ(qelCreateStreamUtf8(doc.root, "\xC3"), 0u) << "a cut UTF-8 sequence";
    EXPECT_EQ(qelCreateStreamUtf8(doc.root, "\xED\xA0\x80"), 0u) << "a surrogate in UTF-8";
    EXPECT_EQ(qelCreateStreamUtf8(doc.root, "\xC0\xAF"), 0u) << "an overlong form";
    EXPECT_TRUE(takes(qelCreateStreamUtf8(doc.root, "x")));
    // The first "x" is already closed, yet its name stays taken. Duplicates are judged by exact
    // units, so "X" passes although the sort order holds the two equal.
    EXPECT_EQ(qelCreateStreamUtf8(doc.root, "x"), 0u) << "the same units twice";
    EXPECT_TRUE(takes(qelCreateStreamUtf8(doc.root, "X")))
        << "the same name by case stays accepted";
    EXPECT_TRUE(takes(qelCreateStreamUtf8(doc.root, "😀"))) << "a pair of surrogates is two units";
    // The refused calls leave the document fit to be committed.
    EXPECT_EQ(doc.finish(), 0);
}

TEST(Utf16Names, TheOrderOfNames) {
    struct Case {
        const char16_t *a, *b;
        int sign;
    } cases[] = {
        {u"B", u"CC", -1},       {u"a", u"A", 0}, {u"a", u"B", -1},
        {u"Ωmega", u"ωMEGA", 0}, {u"é", u"É", 0}, {u"z", u"é", -1},
        {u"ß", u"SS", -1},       {u"ÿ", u"Ÿ", 0}, {u"\u00A9", u"\u03A9", -1},
        {u"ǆ", u"Ǆ", 0},         {u"", u"", 0},   {u"ﬀ", u"FF", -1},
    };
    // Shorter names come first, then upper-cased units are compared as 16-bit numbers. "a"
    // precedes "B" because 0x41 is below 0x42, although the raw 0x61 is not. U+00A9 precedes
    // U+03A9, which narrowing to a byte would make equal. "ß" and "ﬀ" are one unit against two, so
    // they sort first and are not expanded to "SS" or "FF".
    for (const Case &c : cases) {
        const std::u16string a = c.a, b = c.b;
        const int32_t order =
            qelCompareNamesW(reinterpret_cast<const uint16_t *>(a.data()), a.size(),
                             reinterpret_cast<const uint16_t *>(b.data()), b.size());
        // Only the sign is compared, so the size of the returned number is left open.
        EXPECT_EQ(order > 0   ? 1
                  : order < 0 ? -1
                              : 0,
                  c.sign)
            << std::string(reinterpret_cast<const char *>(a.data()), 2 * a.size());
        // With the arguments swapped the sign must turn round, and 0 must stay 0; a binary search
        // relies on that.
        const int32_t back =
            qelCompareNamesW(reinterpret_cast<const uint16_t *>(b.data()), b.size(),
                             reinterpret_cast<const uint16_t *>(a.data()), a.size());
        EXPECT_EQ(back > 0 ? 1 : back < 0 ? -1 : 0, -c.sign);
    }
}

TEST(Utf16Names, OlefileAndGsfListTheSameNames) {
    const std::string path = writeNamedDocument("utf16-peers.cfb");
    // The document is written before the probe, so writing is tested even without olefile.
    // Skipping leaves the test, so the gsf part below is not reached either.
    if (!available(std::string(kPython) + " -c 'import olefile'"))
        GTEST_SKIP() << "python3-olefile is not installed";
    int status = 0;
    // Python sorts by code point, so the expected list is not in the order of the tree: "café.txt"
    // stands before "©mega". The two True arguments list streams and storages, and json.dumps
    // escapes U+0005 even with ensure_ascii off.
    const std::string listed =
        run(std::string(kPython) +
                " -c 'import olefile,sys,json; o=olefile.OleFileIO(sys.argv[1]); "
                "print(json.dumps(sorted(\"/\".join(e) for e in o.listdir(True, True)), "
                "ensure_ascii=False))' " +
                path,
            &status);
    EXPECT_EQ(status, 0) << listed;
    EXPECT_EQ(listed, "[\"\\u0005SummaryInformation\", \"Ab\", \"aB\", \"café.txt\", "
                      "\"©mega\", \"Ελληνικά\", \"Ωmega\", \"Кириллица\", \"Папка\", "
                      "\"Папка/Ωmega\", \"漢字テスト\"]\n");
    if (!available("gsf --help"))
        GTEST_SKIP() << "libgsf-bin (gsf) is not installed";
    const std::string gsf = run("gsf list " + path, &status);
    EXPECT_EQ(status, 0) << gsf;
    // The newline ties the name to the end of a line, whatever columns gsf prints before it.
    for (const char *name : kNames)
        EXPECT_NE(gsf.find(std::string(name) + "\n"), std::string::npos) << name << "\n" << gsf;
}

TEST(Utf16Names, EveryEntryIsFoundByABinarySearchInThePublishedOrder) {
    // Names whose order differs between the published rule and signed
    // bytes: case, bytes from 0x80 up, and units above 0xFF.
    const std::string path = workPath("tree-order.cfb");
    {
        // The block ends the life of the writer before the script opens the file.
        NewDocument doc(path);
        // Folded, "a" is 0x41 and sorts before "[" at 0x5B; raw, 0x61 would come after it. The
        // byte E9 is negative as a signed char, which would put that name before "Zed" instead of
        // after it.
        for (const char *name : {"b", "A", "a", "C", "\xE9t\xE9", "Zed", "zed", "\xC9T\xC9", "~",
                                 "_", "[", "{", "0", "Root"})
            qelCloseStream(qelCreateStream(doc.root, name));
        for (const char *name : kNames)
            qelCloseStream(qelCreateStreamUtf8(doc.root, name));
        // The entries of a storage form a tree of their own, so this gives the script a second one
        // to search. "yy" belongs last here, even after "\xFF", because it is longer.
        const uintptr_t sub = qelCreateStorage(doc.container, doc.root, "sub");
        for (const char *name : {"x", "X", "\xFF", "y", "Y", "yy", "\x80"})
            qelCloseStream(qelCreateStream(sub, name));
        qelCloseStorage(sub);
        ASSERT_EQ(doc.finish(), 0);
    }
    int status = 0;
    const std::string out =
        run(std::string(kPython) +
                " " KUVET_SOURCE_DIR "/tests/storage_write/tree_order_check.py " + path,
            &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "OK\n");
}

TEST(EntryMeta, ClassIdsStateBitsAndTimesReachTheFile) {
    const std::string path = workPath("entry-meta.cfb");
    // The class id is given as its stored bytes, with the first three fields little-endian: 84 10
    // 0C 00 reads as 000C1084 in the text form expected from olefile.
    const QELENTRYMETA rootMeta{{0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x46},
                                0x11,
                                0x01D2A3B4C5D6E7F8ull,
                                0x01D9000000000000ull};
    {
        NewDocument doc(path);
        EXPECT_EQ(qelSetEntryMeta(doc.root, &rootMeta, QEL_META_ALL), 0);
        const uintptr_t sub = qelCreateStorage(doc.container, doc.root, "Sub");
        QELENTRYMETA times{};
        times.modifiedTime = 0x01D0000000000000ull;
        // The mask names one field, so the zeros in the rest of the struct must not reach the
        // entry. The class id it got at creation is checked further down.
        EXPECT_EQ(qelSetEntryMeta(sub, &times, QEL_META_MODIFIEDTIME), 0);
        const uintptr_t s = qelCreateStream(sub, "data");
        QELENTRYMETA bits{};
        // The top bit is set, so a reader that took the field as signed would print a negative
        // number and not 3735928559.
        bits.stateBits = 0xDEADBEEF;
        EXPECT_EQ(qelSetEntryMeta(s, &bits, QEL_META_STATEBITS), 0)
            << "through the stream's handle";
        qelCloseStream(s);
        EXPECT_EQ(doc.finish(), 0);
        // The handle is deliberately still open, so the refusal comes from the commit and not from
        // a closed storage.
        EXPECT_EQ(qelSetEntryMeta(sub, &bits, QEL_META_STATEBITS), -1) << "after the commit";
        qelCloseStorage(sub);
    }
    const uintptr_t container = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
    const uintptr_t root = qelOpenStorage(container, "");
    ASSERT_NE(root, 0u);
    QELENTRYINFOW info;
    // Entry 0 is the root. The document has three entries, so 1000 is out of range below.
    ASSERT_EQ(qelGetEntryInfoW(root, 0, &info), 0);
    EXPECT_EQ(std::memcmp(info.meta.classId, rootMeta.classId, 16), 0);
    EXPECT_EQ(info.meta.stateBits, 0x11u);
    EXPECT_EQ(info.meta.creationTime, rootMeta.creationTime);
    EXPECT_EQ(info.meta.modifiedTime, rootMeta.modifiedTime);
    const std::vector<QELENTRYINFOW> top = listing(root);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(std::memcmp(top[0].meta.classId, STORAGE_CLASSID, 16), 0) << "kept: not set";
    EXPECT_EQ(top[0].meta.modifiedTime, 0x01D0000000000000ull);
    EXPECT_EQ(top[0].meta.creationTime, 0u);
    EXPECT_EQ(qelGetEntryInfoW(root, 1000, &info), -1);
    qelCloseStorage(root);
    qelClose(container);
    if (!available(std::string(kPython) + " -c 'import olefile'"))
        GTEST_SKIP() << "python3-olefile is not installed";
    int status = 0;
    // direntries[2] is "data", since entries are numbered as they were created: root, "Sub",
    // "data". The root's times print as raw numbers, while getmtime turns 0x01D0000000000000, in
    // steps of 100 ns from 1601, into a date.
    const std::string out =
        run(std::string(kPython) +
                " -c 'import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
                "print(o.root.clsid, o.root.dwUserFlags, o.root.createTime, o.root.modifyTime, "
                "o.getmtime(\"Sub\"), "
                "o.direntries[2].dwUserFlags)' " +
                path,
            &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "000C1084-0000-0000-C000-000000000046 17 " +
                       std::to_string(rootMeta.creationTime) + " " +
                       std::to_string(rootMeta.modifiedTime) +
                       " 2014-11-14 11:41:59.374438 3735928559\n");
}

} // namespace
} // namespace kv::test
