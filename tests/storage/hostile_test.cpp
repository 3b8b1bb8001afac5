// Hostile documents made in the test from sound corpus files: each damage
// gives a refusal or short data, quickly, and never a crash.
#include "storage/corpus.h"
#include "storage/test_document.h"

#include <kuvet/status.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <unistd.h>

namespace {

using namespace kv::test;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;

// A test's own reading of a sound file's layout, to find what to damage.
class Layout {
  public:
    explicit Layout(Bytes file) : bytes(std::move(file)) {
        const uint32_t fatCount = get32(bytes, 44);
        for (uint32_t i = 0; i < 109 && i < fatCount; ++i)
            difat.push_back(get32(bytes, 76 + 4 * i));
        for (uint32_t s = get32(bytes, 68), n = 0; n < get32(bytes, 72); ++n) {
            for (uint32_t i = 0; i < 127 && difat.size() < fatCount; ++i)
                difat.push_back(get32(bytes, at(s) + 4 * i));
            s = get32(bytes, at(s) + 508);
        }
        dirSectors = chain(get32(bytes, 48), true);
        miniFatSectors = chain(get32(bytes, 60), true);
        miniStream = chain(entryField(0, 116), true);
    }

    static size_t at(uint32_t sector) { return 512 + size_t{sector} * 512; }
    size_t fatEntryAt(uint32_t s) const { return at(difat[s / 128]) + (s % 128) * 4; }
    size_t miniFatEntryAt(uint32_t m) const { return at(miniFatSectors[m / 128]) + (m % 128) * 4; }
    size_t entryAt(uint32_t i) const { return at(dirSectors[i / 4]) + (i % 4) * 128; }
    uint32_t entryField(uint32_t i, size_t offset) const {
        return get32(bytes, entryAt(i) + offset);
    }

    uint32_t fat(uint32_t s) const { return get32(bytes, fatEntryAt(s)); }
    uint32_t miniFat(uint32_t m) const { return get32(bytes, miniFatEntryAt(m)); }

    // The sectors (or mini sectors) of a chain, followed without limit
    // checks: the file is sound.
    std::vector<uint32_t> chain(uint32_t start, bool regular) const {
        std::vector<uint32_t> out;
        for (uint32_t s = start; s < 0xFFFFFFFA && out.size() < 1000000;
             s = regular ? fat(s) : miniFat(s))
            out.push_back(s);
        return out;
    }

    // Entry number of a name in the whole directory.
    uint32_t entry(const std::string &name) const {
        for (uint32_t i = 0; i < dirSectors.size() * 4; ++i) {
            std::string n;
            for (size_t j = 0; j < 32; ++j) {
                const uint8_t c = bytes[entryAt(i) + 2 * j];
                if (c == 0)
                    break;
                n.push_back(static_cast<char>(c));
            }
            if (n == name)
                return i;
        }
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }
    std::vector<uint32_t> streamChain(const std::string &name) const {
        const uint32_t e = entry(name);
        return chain(entryField(e, 116), entryField(e, 120) >= 4096);
    }

    Bytes bytes;
    std::vector<uint32_t> difat, dirSectors, miniFatSectors, miniStream;
};

Bytes corpusBytes(const std::string &name) {
    return readFile(cfbCorpusDir() + "/files/" + name);
}

const CorpusFile *manifestOf(const std::vector<CorpusFile> &corpus, const std::string &name) {
    for (const CorpusFile &f : corpus)
        if (f.name == "files/" + name)
            return &f;
    return nullptr;
}

// What the library makes of a file: whether the root opens, and the tree it
// reads below it; timed, so a damage that makes the reader run on shows.
struct Outcome {
    bool opened = false;
    bool complete = false;
    Tree tree;
    double seconds = 0;
};

Outcome readDocument(const Bytes &file, Container kind = Container::kMemory) {
    Outcome out;
    const auto start = Clock::now();
    {
        ContainerStream c(file, kind);
        const uintptr_t root = qelOpenStorage(c.handle(), "Root Entry");
        out.opened = root != 0;
        if (root != 0) {
            out.tree = readTree(root, &out.complete);
            qelCloseStorage(root);
        }
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return out;
}

const TreeEntry &at(const Outcome &o, const std::string &path) {
    static const TreeEntry none{};
    std::vector<std::string> parts;
    size_t b = 0;
    for (size_t s; (s = path.find('/', b)) != std::string::npos; b = s + 1)
        parts.push_back(path.substr(b, s - b));
    parts.push_back(path.substr(b));
    const auto it = o.tree.find(parts);
    EXPECT_NE(it, o.tree.end()) << path;
    return it != o.tree.end() ? it->second : none;
}

// The sha256 of the first n bytes of a stream as a sound file holds it.
std::string prefixSha(const Bytes &file, const std::string &path, uint32_t n) {
    ContainerStream c(file, Container::kMemory);
    const uintptr_t root = qelOpenStorage(c.handle(), "");
    bool found = false;
    Bytes b = readPath(root, path, &found);
    qelCloseStorage(root);
    b.resize(std::min<size_t>(b.size(), n));
    return sha256Hex(b);
}

// The thread's reason after reading one stream to its end.
std::string shortReadReason(const Bytes &file, const std::string &name) {
    ContainerStream c(file, Container::kMemory);
    const uintptr_t root = qelOpenStorage(c.handle(), "");
    const uintptr_t stream = root != 0 ? qelOpenStream(root, name.c_str()) : 0;
    if (stream != 0)
        readAll(stream);
    KUVETREASON reason{};
    GetLastReason(&reason);
    if (stream != 0)
        qelCloseStream(stream);
    if (root != 0)
        qelCloseStorage(root);
    return reason.szText;
}

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        if (cfbCorpusDir().empty())
            GTEST_SKIP() << "the shared corpus (" KUVET_SHARED_DIR "/corpus/cfb) is not here";
        corpus = loadCfbCorpus();
    }
    std::vector<CorpusFile> corpus;
};

TEST_F(Hostile, FatLoopReadsTheLoopOnceAndStops) {
    Layout l(corpusBytes("gsf_boundaries.cfb"));
    const Bytes sound = l.bytes;
    const std::vector<uint32_t> c = l.streamChain("s8193"); // 17 sectors
    ASSERT_EQ(c.size(), 17u);
    put32(l.bytes, l.fatEntryAt(c[4]), c[1]); // the fifth sector leads back to the second
    const Outcome o = readDocument(l.bytes);
    ASSERT_TRUE(o.opened);
    EXPECT_LT(o.seconds, 1.0);
    EXPECT_EQ(at(o, "s8193").size, 5u * 512) << "five sectors, none repeated";
    EXPECT_EQ(at(o, "s8193").sha256, prefixSha(sound, "s8193", 5 * 512));
    EXPECT_EQ(shortReadReason(l.bytes, "s8193"),
              "the FAT chain of stream s8193 loops at sector " + std::to_string(c[1]));
    EXPECT_EQ(at(o, "s4096").sha256,
              manifestOf(corpus, "gsf_boundaries.cfb")->tree.at({"s4096"}).sha256);
}

TEST_F(Hostile, DirectoryAndMiniStreamChainLoopsEnd) {
    Layout l(corpusBytes("gsf_boundaries.cfb"));
    ASSERT_GE(l.dirSectors.size(), 2u);
    ASSERT_GE(l.miniStream.size(), 2u);
    Bytes dirLoop = l.bytes;
    put32(dirLoop, l.fatEntryAt(l.dirSectors.back()), l.dirSectors.front());
    Bytes miniLoop = l.bytes;
    put32(miniLoop, l.fatEntryAt(l.miniStream[1]), l.miniStream[0]);
    for (const Bytes *file : {&dirLoop, &miniLoop}) {
        const Outcome o = readDocument(*file);
        EXPECT_TRUE(o.opened);
        EXPECT_LT(o.seconds, 1.0);
    }
    // The directory loop costs nothing: every entry is still there.
    EXPECT_EQ(
        compareTrees(manifestOf(corpus, "gsf_boundaries.cfb")->tree, readDocument(dirLoop).tree),
        "");
}

TEST_F(Hostile, SiblingLoopListsEachEntryOnce) {
    Layout l(corpusBytes("gsf_many_600.cfb"));
    const uint32_t stg = l.entry("Stg0");
    // The storage's children hang as a chain of right siblings: close it.
    uint32_t first = l.entryField(stg, 76), last = first;
    while (l.entryField(last, 72) != kFree)
        last = l.entryField(last, 72);
    ASSERT_NE(first, last);
    put32(l.bytes, l.entryAt(last) + 72, first);
    put32(l.bytes, l.entryAt(first) + 68, last); // and a left link back down the chain
    const auto start = Clock::now();
    ContainerStream c(l.bytes, Container::kPath);
    const uintptr_t root = qelOpenStorage(c.handle(), "");
    ASSERT_NE(root, 0u);
    const uintptr_t s = qelOpenStorage(root, "Stg0");
    ASSERT_NE(s, 0u);
    EXPECT_EQ(listStorage(s).size(), 20u) << "each item once";
    EXPECT_EQ(qelOpenStream(s, "no such item"), 0u);
    const uintptr_t item = qelOpenStream(s, "item19");
    EXPECT_NE(item, 0u);
    qelCloseStream(item);
    qelCloseStorage(s);
    qelCloseStorage(root);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
}

TEST_F(Hostile, MiniFatLoopReadsShort) {
    Layout l(corpusBytes("gsf_boundaries.cfb"));
    const Bytes sound = l.bytes;
    const std::vector<uint32_t> c = l.streamChain("s4095"); // 64 mini sectors
    ASSERT_EQ(c.size(), 64u);
    put32(l.bytes, l.miniFatEntryAt(c[2]), c[0]);
    const Outcome o = readDocument(l.bytes);
    ASSERT_TRUE(o.opened);
    EXPECT_LT(o.seconds, 1.0);
    EXPECT_EQ(at(o, "s4095").size, 3u * 64);
    EXPECT_EQ(at(o, "s4095").sha256, prefixSha(sound, "s4095", 3 * 64));
    EXPECT_EQ(shortReadReason(l.bytes, "s4095"),
              "the MiniFAT chain of stream s4095 loops at sector " + std::to_string(c[0]));
}

TEST_F(Hostile, SectorNumbersPastTheEndGiveNoData) {
    Layout l(corpusBytes("gsf_boundaries.cfb"));
    const uint32_t fileSectors = static_cast<uint32_t>((l.bytes.size() - 512) / 512);
    ASSERT_LT(fileSectors + 5, get32(l.bytes, 44) * 128u) << "a number inside the FAT";
    const Bytes sound = l.bytes;
    struct Case {
        const char *what;
        std::function<void(Layout &)> damage;
        const char *stream;
        uint32_t size;
        const char *reason;
    } cases[] = {
        {"start inside the FAT, past the file",
         [&](Layout &d) { put32(d.bytes, d.entryAt(d.entry("s4096")) + 116, fileSectors + 5); },
         "s4096", 0, "stream s4096 ends at its byte 0: its sector lies beyond the end of the file"},
        {"start outside the FAT",
         [](Layout &d) { put32(d.bytes, d.entryAt(d.entry("s4096")) + 116, 0x7FFFFFF0); }, "s4096",
         0, "the FAT chain of stream s4096 starts at sector 2147483632, outside the FAT"},
        {"a link in the middle past the file",
         [&](Layout &d) {
             put32(d.bytes, d.fatEntryAt(d.streamChain("s8192")[3]), fileSectors + 1);
         },
         "s8192", 4 * 512,
         "stream s8192 ends at its byte 2048: its sector lies beyond the end of the file"},
        {"a mini sector outside the MiniFAT",
         [](Layout &d) { put32(d.bytes, d.entryAt(d.entry("s4095")) + 116, 0x00100000); }, "s4095",
         0, "the MiniFAT chain of stream s4095 starts at sector 1048576, outside the MiniFAT"},
        {"the mini stream past the file",
         [&](Layout &d) { put32(d.bytes, d.entryAt(0) + 116, fileSectors + 2); }, "s4095", 0,
         "stream s4095 ends at its byte 0: its mini sector lies beyond the mini stream"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Layout d(sound);
        k.damage(d);
        const Outcome o = readDocument(d.bytes);
        ASSERT_TRUE(o.opened);
        EXPECT_LT(o.seconds, 1.0);
        EXPECT_EQ(at(o, k.stream).size, k.size);
        EXPECT_EQ(at(o, k.stream).sha256, prefixSha(sound, k.stream, k.size));
        EXPECT_EQ(shortReadReason(d.bytes, k.stream), k.reason);
    }
    // A directory that starts past the end leaves no root to open.
    Layout d(sound);
    put32(d.bytes, 48, fileSectors + 3);
    EXPECT_FALSE(readDocument(d.bytes).opened);
}

TEST_F(Hostile, DifatPointingOutsideGivesShortDataOrARefusal) {
    Layout l(corpusBytes("gsf_difat_7mb.cfb"));
    ASSERT_EQ(get32(l.bytes, 72), 1u) << "one DIFAT sector";
    const CorpusFile *m = manifestOf(corpus, "gsf_difat_7mb.cfb");
    for (uint32_t first : {0x00FFFFFFu, 0xFFFFFFFDu, static_cast<uint32_t>(l.bytes.size() / 512)}) {
        SCOPED_TRACE(first);
        Bytes file = l.bytes;
        put32(file, 68, first);
        const Outcome o = readDocument(file, Container::kPath);
        EXPECT_LT(o.seconds, 1.0);
        for (const auto &[path, e] : o.tree) { // whatever opens reads no more than it holds
            if (!e.storage && m->tree.count(path)) {
                EXPECT_LE(e.size, m->tree.at(path).size);
            }
        }
        EXPECT_NE(compareTrees(m->tree, o.tree), "") << "the lost FAT sectors show";
    }
    // A DIFAT sector that links to itself, with a count that asks for more.
    Bytes loop = l.bytes;
    const uint32_t difatSector = get32(loop, 68);
    put32(loop, Layout::at(difatSector) + 508, difatSector);
    put32(loop, 72, 5);
    const Outcome o = readDocument(loop, Container::kPath);
    EXPECT_LT(o.seconds, 1.0);
    EXPECT_EQ(compareTrees(m->tree, o.tree), "") << "the first round holds every FAT sector";
}

TEST_F(Hostile, SizesLargerThanTheChainReadTheChain) {
    Layout l(corpusBytes("gsf_boundaries.cfb"));
    const Bytes sound = l.bytes;
    struct Case {
        const char *stream;
        uint32_t size;
        uint32_t expected;
        const char *reason;
    } cases[] = {
        // the chain's 17 sectors, padding included
        {"s8193", 0x7FFFFFFF, 17 * 512,
         "the FAT chain of stream s8193 ends after 17 of its 4194304 sectors"},
        {"s8193", 0xFFFFFFFF, 17 * 512,
         "the FAT chain of stream s8193 ends after 17 of its 8388608 sectors"},
        {"s65", 4000, 2 * 64, // a small stream stays small
         "the MiniFAT chain of stream s65 ends after 2 of its 63 sectors"},
        {"s4097", 0x10000, 9 * 512,
         "the FAT chain of stream s4097 ends after 9 of its 128 sectors"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.stream << " " << k.size);
        Layout d(sound);
        put32(d.bytes, d.entryAt(d.entry(k.stream)) + 120, k.size);
        const Outcome o = readDocument(d.bytes);
        ASSERT_TRUE(o.opened);
        EXPECT_LT(o.seconds, 1.0);
        EXPECT_EQ(at(o, k.stream).size, k.expected);
        EXPECT_EQ(shortReadReason(d.bytes, k.stream), k.reason);
    }
}

TEST_F(Hostile, TruncatedFilesAreRefusedOrReadShort) {
    for (const CorpusFile &f : corpus) {
        SCOPED_TRACE(f.name);
        const Bytes sound = readFile(f.file);
        if (sound.size() > 1000000)
            continue; // the large ones cost time and show nothing more
        for (size_t cut :
             {size_t{0}, size_t{75}, size_t{76}, size_t{511}, size_t{512}, size_t{1000},
              sound.size() / 3, sound.size() / 2, sound.size() - 512, sound.size() - 1}) {
            SCOPED_TRACE(cut);
            const Bytes file(sound.begin(), sound.begin() + cut);
            const Outcome o = readDocument(file);
            EXPECT_LT(o.seconds, 1.0);
            for (const auto &[path, e] : o.tree) {
                if (!e.storage && f.tree.count(path)) {
                    EXPECT_LE(e.size, f.tree.at(path).size);
                }
            }
            if (cut < 512) {
                EXPECT_FALSE(o.opened) << "no FAT sector can be in the file";
            }
        }
    }
}

TEST_F(Hostile, RandomDamageNeverCrashes) {
    // Bytes of the header, the FAT and the directory, changed at random (a
    // fixed seed): whatever comes out must come out quickly.
    std::mt19937 random(20240607);
    for (const char *name : {"gsf_boundaries.cfb", "msibuild_small.msi", "excel97__Test97.xls",
                             "storagelite_tree.cfb", "poi_tree.cfb"}) {
        SCOPED_TRACE(name);
        const Layout l(corpusBytes(name));
        std::vector<size_t> places;
        for (size_t i = 0; i < 512; ++i)
            places.push_back(i);
        for (uint32_t s : l.difat)
            for (size_t i = 0; i < 512; ++i)
                places.push_back(Layout::at(s) + i);
        for (uint32_t s : l.dirSectors)
            for (size_t i = 0; i < 512; ++i)
                places.push_back(Layout::at(s) + i);
        for (int round = 0; round < 150; ++round) {
            Bytes file = l.bytes;
            for (int k = 0; k < 4; ++k)
                file[places[random() % places.size()]] = static_cast<uint8_t>(random());
            const Outcome o = readDocument(file);
            ASSERT_LT(o.seconds, 1.0) << "round " << round;
        }
    }
}

TEST_F(Hostile, MacEditionFilesEndingBeforeTheirLastFatSectorOpen) {
    // A real Mac Excel file whose header lists one FAT sector more, at the
    // first sector past the end of the file, as that suite's Mac edition
    // writes them; streams never reach the sectors it would describe.
    Layout l(corpusBytes("excelmac__readxl_deaths.xls"));
    const CorpusFile *m = manifestOf(corpus, "excelmac__readxl_deaths.xls");
    ASSERT_EQ(get32(l.bytes, 44), 2u);
    Bytes mac = l.bytes;
    put32(mac, 44, 3);
    put32(mac, 76 + 8, static_cast<uint32_t>((mac.size() - 512) / 512));
    Outcome o = readDocument(mac, Container::kPath);
    ASSERT_TRUE(o.opened);
    EXPECT_EQ(compareTrees(m->tree, o.tree), "");

    // The same cut from a file whose last FAT sector held only free entries.
    Layout big(corpusBytes("gsf_difat_7mb.cfb"));
    const CorpusFile *mb = manifestOf(corpus, "gsf_difat_7mb.cfb");
    const uint32_t lastFat = big.difat.back();
    ASSERT_EQ(big.bytes.size(), Layout::at(lastFat) + 1024) << "last FAT sector, then the DIFAT";
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_TRUE(get32(big.bytes, Layout::at(lastFat) + 4 * i) >= 0xFFFFFFFC);
    // Move the DIFAT sector before the cut, over the last FAT sector's place...
    Bytes cut = big.bytes;
    std::copy(cut.begin() + Layout::at(lastFat + 1), cut.end(), cut.begin() + Layout::at(lastFat));
    put32(cut, 68, lastFat);
    // ... and name a FAT sector past the end in it, where the file now stops.
    put32(cut, Layout::at(lastFat) + 4 * (big.difat.size() - 110), lastFat + 1);
    cut.resize(Layout::at(lastFat + 1));
    o = readDocument(cut, Container::kPath);
    ASSERT_TRUE(o.opened);
    EXPECT_EQ(compareTrees(mb->tree, o.tree), "");
}

// Whether an independent reader opens a file and reads every stream; -1 when
// that reader is not installed.
int independentReaderOpens(const std::string &reader, const std::string &path) {
    std::string command;
    if (reader == "olefile") {
        if (system("/usr/bin/python3 -c 'import olefile' >/dev/null 2>&1") != 0)
            return -1;
        command = "/usr/bin/python3 -c 'import olefile, sys; o = olefile.OleFileIO(sys.argv[1]); "
                  "[o.openstream(e).read() for e in o.listdir()]' '" +
                  path + "' >/dev/null 2>&1";
    } else {
        if (system("command -v gsf >/dev/null 2>&1") != 0)
            return -1;
        command = "gsf list '" + path + "' >/dev/null 2>&1";
    }
    return system(command.c_str()) == 0 ? 1 : 0;
}

TEST_F(Hostile, FatSectorsCountedButNotListedReadAsFreeAsIndependentReadersDo) {
    // The header counts one FAT sector more than its DIFAT lists (the entry
    // is free): olefile and libgsf open such a file and read every stream,
    // and so does this reader.  (A FAT sector listed past the end, the case
    // above, is one they refuse.)
    Bytes counted = corpusBytes("excelmac__readxl_deaths.xls");
    put32(counted, 44, 3);
    put32(counted, 76 + 8, kFree);
    const Outcome o = readDocument(counted, Container::kPath);
    ASSERT_TRUE(o.opened);
    EXPECT_EQ(compareTrees(manifestOf(corpus, "excelmac__readxl_deaths.xls")->tree, o.tree), "");
    const std::string path = workPath("counted.xls");
    writeFile(path, counted);
    for (const char *reader : {"olefile", "gsf"}) {
        const int opens = independentReaderOpens(reader, path);
        if (opens < 0) {
            std::printf("%s is not installed: not checked\n", reader);
            continue;
        }
        EXPECT_EQ(opens, 1) << reader;
    }
    unlink(path.c_str());
}

TEST_F(Hostile, LengthsThatAreNoWholeNumberOfSectorsOpen) {
    const CorpusFile *m = manifestOf(corpus, "windows__Thumbs.db");
    Bytes longer = corpusBytes("windows__Thumbs.db");
    longer.insert(longer.end(), 100, 0xAB);
    Outcome o = readDocument(longer, Container::kPath);
    ASSERT_TRUE(o.opened);
    EXPECT_EQ(compareTrees(m->tree, o.tree), "");

    // The last sector cut short: a DIFAT sector whose entries are all in
    // its first bytes.
    Bytes shorter = corpusBytes("gsf_difat_7mb.cfb");
    shorter.resize(shorter.size() - 100);
    o = readDocument(shorter, Container::kPath);
    ASSERT_TRUE(o.opened);
    EXPECT_EQ(compareTrees(manifestOf(corpus, "gsf_difat_7mb.cfb")->tree, o.tree), "");
}

} // namespace
