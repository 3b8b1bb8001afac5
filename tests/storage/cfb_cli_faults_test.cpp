// kuvet cfb ls, cat and unpack on documents that damage or confuse their
// names, and unpack into a folder that already holds things.
#include "cli/run_kuvet.h"
#include "storage/containers.h"
#include "storage/corpus.h"
#include "storage/test_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace t = kv::test;
using namespace std::string_literals;

// Gives test bytes the type that readFile and KuvetRun::out are compared as. The iterator pair
// fixes the length, so a NUL byte inside the data does not end the string.
std::string asText(const t::Bytes &b) {
    return std::string(b.begin(), b.end());
}

// The document is built here, so its entries and links must be final before the call. The path is
// dir/doc.cfb each time: a second save into the same dir takes the place of the first.
std::string saveDocument(t::TestDocument &doc, const std::string &dir, t::Bytes *bytes = nullptr) {
    const t::Bytes file = doc.build();
    if (bytes != nullptr)
        *bytes = file;
    const std::string path = dir + "/doc.cfb";
    writeFile(path, asText(file));
    return path;
}

// A line of kuvet cfb ls: type, size ("-" for a storage) and path.
std::string lsLine(const std::string &path, long size = -1) {
    char line[512];
    // Callers compare whole listings, so the columns must match the program's exactly. For ("A",
    // 100) this gives stream padded to 8 columns, 100 right-aligned in 10, two spaces and A. Only
    // a negative size means a storage; an empty stream has size 0.
    std::snprintf(line, sizeof line, "%-8s%10s  %s\n", size < 0 ? "storage" : "stream",
                  size < 0 ? "-" : std::to_string(size).c_str(), path.c_str());
    return line;
}

// Every file's bytes below dir.
void contentsBelow(const std::string &dir, std::vector<std::string> *out) {
    // Appends to out without clearing it and drops the names, because the callers search by
    // content: olefile and kuvet may name a damaged entry differently.
    for (const std::string &name : listDirectory(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        // lstat does not follow symbolic links, so a link to a folder is not walked as a folder.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            contentsBelow(path, out);
        else
            out->push_back(readFile(path));
    }
}

// The bytes of every stream olefile reads in a document.
std::vector<std::string> olefileStreams(const std::string &file) {
    // Prints one line of hex per stream. In hex a newline byte within a stream cannot be taken for
    // the end of its line. The script travels inside double quotes in the shell command, so its
    // own strings use single quotes only.
    const std::string script = "import olefile,sys\n"
                               "o=olefile.OleFileIO(sys.argv[1])\n"
                               "for p in o.listdir(streams=True,storages=False):\n"
                               "  sys.stdout.write(o.openstream(p).read().hex()+'\\n')\n";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" + file + "'";
    std::vector<std::string> out;
    FILE *p = popen(command.c_str(), "r");
    // A failed start gives an empty list, and so does a Python that prints nothing. Callers
    // therefore check the number of streams before they loop over them, or the loop would pass
    // without comparing anything.
    if (p == nullptr)
        return out;
    std::string line;
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(p)) != EOF;) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        std::string bytes;
        // Two hex digits make one byte: 4b4f becomes 0x4b, 0x4f. An empty line skips the loop and
        // is still pushed below, as a stream of no bytes.
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        out.push_back(bytes);
        line.clear();
    }
    pclose(p);
    return out;
}

// One entry claims an impossible name length while its links and data stay sound. The entry must
// be reported, shown by number and unpacked, and its siblings must not be lost with it.
TEST(CfbCliDamage, ABadNameLengthHidesNothing) {
    t::TestDocument doc;
    // Each stream has its own size and seed, so a size in the listing or a block of content points
    // to one stream. At 5000 bytes C is over the format's 4096-byte mini stream cutoff; the other
    // three are under it.
    const t::Bytes a = t::patternBytes(100, 1), c = t::patternBytes(5000, 2),
                   x = t::patternBytes(30, 3), hidden = t::patternBytes(40, 4);
    const uint32_t ea = doc.addStream("A", a);
    t::TestDocument::Entry bad{"Bad", 2};
    // The name field of a directory entry is 64 bytes long, so a length of 66 runs past it. Size
    // and start are set by hand because the entry goes in through addEntry, not addStream.
    bad.nameLength = 66;
    bad.size = static_cast<uint32_t>(hidden.size());
    bad.start = doc.addMini(hidden);
    const uint32_t eb = doc.addEntry(bad);
    const uint32_t ec = doc.addStream("C", c);
    const uint32_t es = doc.addEntry({"Sub", 1});
    const uint32_t ex = doc.addStream("X", x);
    doc.hang(0, {ea, eb, ec, es}); // C and Sub hang from the bad entry's right link
    doc.hang(es, {ex});
    const std::string dir = freshDirectory("damaged-name");
    const std::string file = saveDocument(doc, dir);
    // The name cannot be relied on, so the entry is known by its directory number, in messages, in
    // the listing and as a file name.
    const std::string n = "#" + std::to_string(eb);

    const KuvetRun ls = runKuvet({"cfb", "ls", file});
    EXPECT_EQ(ls.exitCode, 1);
    // The order is by name, with a storage's children right after it: # (0x23) sorts before A, and
    // Sub follows the streams A and C. Exit code 1 does not shorten the listing.
    EXPECT_EQ(ls.out, lsLine(n, 40) + lsLine("A", 100) + lsLine("C", 5000) + lsLine("Sub") +
                          lsLine("Sub/X", 30));
    EXPECT_NE(ls.err.find("entry " + n + " is damaged"), std::string::npos) << ls.err;

    const std::string out = dir + "/out";
    const KuvetRun unpack = runKuvet({"cfb", "unpack", file, out});
    EXPECT_EQ(unpack.exitCode, 1);
    EXPECT_NE(unpack.err.find("entry " + n + " is damaged"), std::string::npos) << unpack.err;
    EXPECT_EQ(readFile(out + "/C"), asText(c));
    EXPECT_EQ(readFile(out + "/Sub/X"), asText(x));
    EXPECT_EQ(readFile(out + "/" + n), asText(hidden));

    std::vector<std::string> written;
    contentsBelow(out, &written);
    // olefile acts as an independent reader. It must find four streams, A, the bad entry, C and
    // Sub/X, and the bytes of each must turn up somewhere below out.
    const std::vector<std::string> oleStreams = olefileStreams(file);
    EXPECT_EQ(oleStreams.size(), 4u) << "olefile reads the damaged entry too";
    for (const std::string &s : oleStreams)
        EXPECT_NE(std::find(written.begin(), written.end(), s), written.end())
            << "a stream of " << s.size() << " bytes that olefile reads is not unpacked";
}

// A link to an entry number the directory does not hold is damage, as a
// bad name length is, whether the root's own child link or one further
// down gives it: ls and unpack name it as #N and exit 1, and what the other
// links reach still comes out.
TEST(CfbCliDamage, LinksOutsideTheDirectoryAreReportedAsDamage) {
    // Far beyond the root, A, Sub and X, the only entries added here. Being constexpr, it can be
    // used in the lambdas below without a capture.
    constexpr uint32_t kOutside = 4000;
    const t::Bytes a = t::patternBytes(100, 1), x = t::patternBytes(30, 3);
    // Each case breaks one link, and listing holds what can still be reached. A's right link leads
    // to Sub, so breaking it loses Sub and X; Sub's child link loses only X; Sub's left link was
    // unused, so nothing is lost.
    struct Case {
        const char *what;
        std::function<void(t::TestDocument &, uint32_t a, uint32_t sub)> link;
        std::string listing;
    } cases[] = {
        {"the root's child link",
         [](t::TestDocument &d, uint32_t, uint32_t) { d.entry(0).child = kOutside; }, ""},
        {"a right sibling",
         [](t::TestDocument &d, uint32_t ea, uint32_t) { d.entry(ea).right = kOutside; },
         lsLine("A", 100)},
        {"a storage's child link",
         [](t::TestDocument &d, uint32_t, uint32_t es) { d.entry(es).child = kOutside; },
         lsLine("A", 100) + lsLine("Sub")},
        {"a left sibling beside a sound one",
         [](t::TestDocument &d, uint32_t, uint32_t es) { d.entry(es).left = kOutside; },
         lsLine("A", 100) + lsLine("Sub") + lsLine("Sub/X", 30)},
    };
    const std::string dir = freshDirectory("outside-links");
    const std::string n = "#" + std::to_string(kOutside);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        t::TestDocument doc;
        const uint32_t ea = doc.addStream("A", a);
        const uint32_t es = doc.addEntry({"Sub", 1});
        const uint32_t ex = doc.addStream("X", x);
        doc.hang(0, {ea, es});
        doc.hang(es, {ex});
        // Must come after both hang calls, which set the links that this overwrites, and before
        // saveDocument, which builds the file.
        c.link(doc, ea, es);
        const std::string file = saveDocument(doc, dir);
        const KuvetRun ls = runKuvet({"cfb", "ls", file});
        EXPECT_EQ(ls.exitCode, 1);
        EXPECT_EQ(ls.out, c.listing);
        EXPECT_NE(ls.err.find(n + " is damaged (a link names it, but the directory holds no "
                                  "such entry)"),
                  std::string::npos)
            << ls.err;
        const std::string out = dir + "/out";
        // All cases share one out folder, so from the second case on it already holds files;
        // --force lets unpack replace them.
        const KuvetRun unpack = runKuvet({"cfb", "unpack", "--force", file, out});
        EXPECT_EQ(unpack.exitCode, 1);
        EXPECT_NE(unpack.err.find(n + " is damaged"), std::string::npos) << unpack.err;
    }
}

// The shared corpus's excel97__Test97.xls with one directory entry's name
// length set to 66, entry after entry: whatever hung below that entry's
// links still comes out, every stream olefile reads.
TEST(CfbCliDamage, ACorpusDocumentWithOneBadNameLengthLosesNoStream) {
    if (t::cfbCorpusDir().empty())
        GTEST_SKIP() << "the shared corpus (" KUVET_SHARED_DIR "/corpus/cfb) is not here";
    const t::Bytes original = t::readFile(t::cfbCorpusDir() + "/files/excel97__Test97.xls");
    // The header takes the first 512 bytes, so the read at offset 48 stays inside the file.
    ASSERT_GT(original.size(), 512u);
    const uint32_t firstDirSector = t::get32(original, 48);
    const std::string dir = freshDirectory("corpus-damage");
    // Entry 0 is the root and is left alone. A 512-byte sector holds four entries of 128 bytes, so
    // 4 to 7 lie in a second directory sector, which the offset below takes to follow the first
    // directly.
    for (uint32_t entry = 1; entry < 8; ++entry) {
        // Starts from the original each time, so that one entry alone is damaged.
        t::Bytes damaged = original;
        // Sector 0 begins after the 512-byte header, hence the + 1. With a first directory sector
        // of 10, entry 3 is at 11 * 512 + 3 * 128 = 6016.
        const size_t at = (size_t{firstDirSector} + 1) * 512 + entry * 128;
        if (damaged[at + 66] == 0)
            continue; // an unused entry
        // Bytes 64 and 65 of an entry hold the name length and byte 66 its type, so type, links,
        // start and size stay as they were.
        t::put16(damaged, at + 64, 66);
        const std::string file = dir + "/doc" + std::to_string(entry) + ".xls";
        writeFile(file, asText(damaged));
        const std::string out = dir + "/out" + std::to_string(entry);
        const KuvetRun r = runKuvet({"cfb", "unpack", file, out});
        EXPECT_EQ(r.exitCode, 1) << "entry " << entry;
        EXPECT_NE(r.err.find("#" + std::to_string(entry) + " is damaged"), std::string::npos)
            << r.err;
        std::vector<std::string> written;
        contentsBelow(out, &written);
        const std::vector<std::string> streams = olefileStreams(file);
        // Without this, a reader that printed nothing would let the loop below pass.
        EXPECT_FALSE(streams.empty());
        for (const std::string &bytes : streams)
            EXPECT_NE(std::find(written.begin(), written.end(), bytes), written.end())
                << "entry " << entry << ": a stream of " << bytes.size()
                << " bytes that olefile reads is not unpacked";
    }
}

// A document whose names the case-blind, NUL-cut search would confuse.
struct Confusing {
    // Lengths run from 11 to 16, one per stream, so the size in a listing tells which entry a line
    // stands for. Member initialisers run before the constructor body, which already uses these
    // bytes.
    t::Bytes foo = t::patternBytes(11, 1), lower = t::patternBytes(12, 2),
             cut = t::patternBytes(13, 3), ab = t::patternBytes(14, 4),
             same = t::patternBytes(15, 5), inner = t::patternBytes(16, 6);
    std::string file;
    explicit Confusing(const std::string &dir) {
        t::TestDocument doc;
        const uint32_t a = doc.addStream("Foo", foo);
        const uint32_t b = doc.addStream("foo", lower);
        // The s suffix keeps all four characters; as a plain C string the name would end at its
        // NUL and equal the ab added next.
        const uint32_t c = doc.addStream("ab\0x"s, cut);
        const uint32_t d = doc.addStream("ab", ab);
        // A storage and a stream with one name are siblings. ls and cat can tell them apart by
        // type, but a folder cannot hold both, so unpack has to refuse one.
        const uint32_t s = doc.addEntry({"same", 1});
        const uint32_t e = doc.addStream("same", same);
        const uint32_t i = doc.addStream("in", inner);
        doc.hang(0, {a, b, c, d, s, e});
        doc.hang(s, {i});
        file = saveDocument(doc, dir);
    }
};

TEST(CfbCliNames, EntriesAreReadAsThemselvesWhateverTheirNames) {
    const std::string dir = freshDirectory("confusing");
    const Confusing doc(dir);
    const KuvetRun ls = runKuvet({"cfb", "ls", doc.file});
    // Odd or repeated names are not damage: ls succeeds, and only unpack fails on this document.
    EXPECT_EQ(ls.exitCode, 0) << ls.err;
    EXPECT_EQ(ls.out, lsLine("Foo", 11) + lsLine("ab", 14) + lsLine("ab%00x", 13) +
                          lsLine("foo", 12) + lsLine("same") + lsLine("same/in", 16) +
                          lsLine("same", 15));

    struct Cat {
        const char *path;
        std::string bytes; // empty: refused
        const char *says;
    };
    // An exact match goes before a case-blind one: Foo and foo each find their own stream, while
    // FOO equals neither and fits both, so it is refused. AB fits only ab. A last part finds the
    // stream named same, and a part before a slash finds the storage.
    const Cat cats[] = {
        {"Foo", asText(doc.foo), ""},       {"foo", asText(doc.lower), ""},
        {"FOO", "", "FOO names 2 entries"}, {"ab", asText(doc.ab), ""},
        {"ab%00x", asText(doc.cut), ""},    {"AB", asText(doc.ab), ""}, // case-blind, one entry
        {"same", asText(doc.same), ""},     {"same/in", asText(doc.inner), ""},
        {"SAME/IN", asText(doc.inner), ""},
    };
    for (const Cat &c : cats) {
        const KuvetRun r = runKuvet({"cfb", "cat", doc.file, c.path});
        EXPECT_EQ(r.exitCode, c.bytes.empty() ? 1 : 0) << c.path << ": " << r.err;
        EXPECT_EQ(r.out, c.bytes) << c.path;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.path << ": " << r.err;
    }

    const std::string out = dir + "/out";
    const KuvetRun unpack = runKuvet({"cfb", "unpack", doc.file, out});
    EXPECT_EQ(unpack.exitCode, 1);
    EXPECT_NE(unpack.err.find("two entries named same"), std::string::npos) << unpack.err;
    // Foo and foo must both survive, so the test folder has to be on a case-sensitive file system.
    EXPECT_EQ(readFile(out + "/Foo"), asText(doc.foo));
    EXPECT_EQ(readFile(out + "/foo"), asText(doc.lower));
    EXPECT_EQ(readFile(out + "/ab%00x"), asText(doc.cut));
    EXPECT_EQ(readFile(out + "/ab"), asText(doc.ab));
    EXPECT_EQ(readFile(out + "/same/in"), asText(doc.inner)) << "the first of the two is kept";
}

// What DIR may already hold where a stream is to be written.
TEST(CfbCliUnpack, NeverWritesThroughWhatTheFolderHolds) {
    const std::string dir = freshDirectory("unpack-into");
    t::TestDocument doc;
    const t::Bytes data = t::patternBytes(50, 7);
    // Three streams have names that will be taken in the folder. fresh has a free one and shows
    // that the refusals do not stop the rest from being written.
    const uint32_t link = doc.addStream("hardlink", data);
    const uint32_t fifo = doc.addStream("fifo", data);
    const uint32_t device = doc.addStream("device", data);
    const uint32_t fresh = doc.addStream("fresh", data);
    doc.hang(0, {link, fifo, device, fresh});
    const std::string file = saveDocument(doc, dir);
    const std::string out = dir + "/out", outside = dir + "/outside";
    mkdir(out.c_str(), 0777);
    writeFile(outside, "keep me");
    // The local variable link hides the function, hence the ::. Both names now share one inode, so
    // truncating or writing out/hardlink in place would change outside as well.
    ASSERT_EQ(::link(outside.c_str(), (out + "/hardlink").c_str()), 0);
    // Opening a FIFO for writing normally waits for a reader, so an unpack that simply opened it
    // could hang.
    ASSERT_EQ(mkfifo((out + "/fifo").c_str(), 0666), 0);
    // A device node where this test may make one (root, outside a user
    // namespace); /dev/null's numbers, so a write would vanish unseen.
    const bool haveDevice = mknod((out + "/device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

    const KuvetRun refused = runKuvet({"cfb", "unpack", file, out});
    EXPECT_EQ(refused.exitCode, 1);
    for (const char *name : {"hardlink", "fifo"})
        EXPECT_NE(refused.err.find(out + "/" + name + " already exists"), std::string::npos)
            << refused.err;
    if (haveDevice) {
        EXPECT_NE(refused.err.find(out + "/device already exists"), std::string::npos);
    }
    EXPECT_EQ(readFile(outside), "keep me");
    EXPECT_EQ(readFile(out + "/fresh"), asText(data));
    struct stat st;
    ASSERT_EQ(lstat((out + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";

    // Frees one name, so the forced run meets both taken names and a free one.
    unlink((out + "/fresh").c_str());
    const KuvetRun forced = runKuvet({"cfb", "unpack", "--force", file, out});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(readFile(outside), "keep me") << "the link is replaced, not written through";
    // device belongs here even if mknod failed: the name was then free and holds an ordinary file.
    for (const char *name : {"hardlink", "fifo", "device", "fresh"}) {
        ASSERT_EQ(lstat((out + "/" + name).c_str(), &st), 0) << name;
        // A regular file shows that the FIFO or device was replaced, and a link count of 1 that
        // hardlink no longer shares an inode with outside.
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << name;
        EXPECT_EQ(readFile(out + "/" + name), asText(data)) << name;
    }
}

} // namespace
