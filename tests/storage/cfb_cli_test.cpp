// kuvet cfb ls, cat and unpack, run as a user runs them.
#include "cli/cfb_manifest.h"
#include "cli/cfb_msi_names.h"
#include "cli/cfb_names.h"
#include "cli/run_kuvet.h"
#include "storage/corpus.h"
#include "storage/test_document.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace t = kv::test;
using kv::cli::escapeName;
using kv::cli::joinPath;

// Storages carry size 0 and no hash, and the hash is also left empty where only a listing is
// compared. Both sides of a comparison must follow this, since == looks at all three fields.
struct Shown { // an entry as the host shows it: escaped path -> facts
    bool storage;
    uint32_t size;
    std::string sha256;
    bool operator==(const Shown &o) const {
        return storage == o.storage && size == o.size && sha256 == o.sha256;
    }
};
using ShownTree = std::map<std::string, Shown>;

// GoogleTest finds this by argument-dependent lookup, so a failed comparison of two trees prints
// readable entries. Twelve hex digits are enough to tell hashes apart by eye.
void PrintTo(const Shown &s, std::ostream *os) {
    *os << (s.storage ? "storage" : "stream ") << " " << s.size << " " << s.sha256.substr(0, 12);
}

// The names the manifest gives, as kuvet shows them: in an installer
// database (the corpus's msibuild_ files) its encoded names decoded (as
// 7-Zip decodes them: cfb_msi_test.cpp).
ShownTree expectedTree(const t::CorpusFile &f, bool withContent) {
    // Decided by the corpus file's name, not by its content, so a new installer database in the
    // corpus needs msibuild_ in its name.
    const bool installer = f.name.find("msibuild_") != std::string::npos;
    ShownTree out;
    for (const auto &[key, e] : f.unicodeTree) {
        // A copy, because decoding rewrites the parts in place and the manifest's key is const.
        std::vector<std::string> path = key;
        for (std::string &name : path)
            if (installer)
                kv::cli::decodeMsiName(kv::cli::nameToUnits(name), &name);
        // ls reports no hashes, so a tree to be compared with its output is made with withContent
        // false.
        out[joinPath(path)] = Shown{e.storage, e.size, withContent ? e.sha256 : ""};
    }
    return out;
}

// Reads the output of ls --json. With the last argument false, parse gives a discarded value
// instead of throwing, so bad output fails the expectation and returns an empty tree.
ShownTree listed(const std::string &json) {
    ShownTree out;
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << json.substr(0, 200);
    if (doc.is_discarded())
        return out;
    for (const auto &e : doc["entries"]) {
        const bool storage = e["type"] == "storage";
        out[e["path"].get<std::string>()] =
            Shown{storage, storage ? 0 : e["size"].get<uint32_t>(), ""};
    }
    return out;
}

// Walks an unpacked folder into out, keyed as ls shows paths: inside Level1, the name Level2 gets
// the key Level1/Level2. Names on disk are already escaped and are used as they stand. The
// function returns void because ASSERT_ macros require that; a failed one ends only the current
// level of the recursion.
void unpacked(const std::string &dir, const std::string &prefix, ShownTree &out) {
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // Skipped at the top level only; the same name deeper down would count as an entry.
        if (prefix.empty() && name == kv::cli::kManifestName)
            continue; // unpack's record of class ids and times (cfb_roundtrip_test.cpp)
        const std::string path = dir + "/" + name,
                          shown = prefix.empty() ? name : prefix + "/" + name;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        if (S_ISDIR(st.st_mode)) {
            // Recorded before descending, so an empty storage is in the tree as well.
            out[shown] = Shown{true, 0, ""};
            unpacked(path, shown, out);
        } else {
            const t::Bytes bytes = t::readFile(path);
            out[shown] = Shown{false, static_cast<uint32_t>(bytes.size()), t::sha256Hex(bytes)};
        }
    }
    closedir(d);
}

// GTEST_SKIP in SetUp keeps the test body from running, so tests in this fixture may use the
// corpus unchecked. Tests that make their own documents use plain TEST and run without it.
class CfbCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (t::cfbCorpusDir().empty())
            GTEST_SKIP() << "the shared corpus (" KUVET_SHARED_DIR "/corpus/cfb) is not here";
    }
    static std::string corpusFile(const std::string &name) {
        return t::cfbCorpusDir() + "/files/" + name;
    }
};

// Version 4 documents (4096-byte sectors) included: the CLI opens them
// through the version-4 open.
TEST_F(CfbCli, EveryCorpusFileListsAndUnpacksAsTheManifestSays) {
    const std::vector<t::CorpusFile> corpus = t::loadCfbCorpus();
    // A lower bound, so a corpus that loads only in part cannot pass by having little to compare.
    ASSERT_GE(corpus.size(), 26u);
    for (const t::CorpusFile &f : corpus) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(f.v4Opens) << "the manifest says kuvet cfb opens every file";
        const KuvetRun ls = runKuvet({"cfb", "ls", "--json", f.file});
        // The trees are compared exactly, so anything left over from the previous document would
        // show up as an extra entry.
        const std::string dir = freshDirectory("unpack");
        const KuvetRun up = runKuvet({"cfb", "unpack", f.file, dir});
        EXPECT_EQ(ls.exitCode, 0) << ls.err;
        // Exit code 0 is not enough: a sound document must not draw a warning either.
        EXPECT_EQ(ls.err, "");
        EXPECT_EQ(listed(ls.out), expectedTree(f, false));
        EXPECT_EQ(up.exitCode, 0) << up.err;
        EXPECT_EQ(up.err, "");
        ShownTree files;
        unpacked(dir, "", files);
        EXPECT_EQ(files, expectedTree(f, true));
    }
}

// Version-4 documents of several shapes, written by libgsf: olefile (at
// its strictest) and gsf read each as written, and so must kuvet cfb.
TEST(CfbCliVersion4, LibgsfDocumentsUnpackAsTheyWereWritten) {
    const std::string dir = freshDirectory("v4-documents");
    const KuvetRun made = runProgram(
        {"/usr/bin/python3", KUVET_SOURCE_DIR "/tests/storage/make_v4_documents.py", dir});
    // The script's exit code 77 means that it cannot run here and skips the test; any other code
    // but 0 fails it.
    if (made.exitCode == 77)
        GTEST_SKIP() << "libgsf's introspection data is not installed (gir1.2-gsf-1, python3-gi; "
                        "scripts/setup.sh --test installs them)";
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::vector<std::string> shapes;
    // Takes one shape name per line, and only lines that end in a newline: "a\nb\n" gives a and b,
    // then find returns npos and the loop stops. end is set in the condition, before the body
    // reads it.
    for (size_t at = 0, end; (end = made.out.find('\n', at)) != std::string::npos; at = end + 1)
        shapes.push_back(made.out.substr(at, end - at));
    ASSERT_GE(shapes.size(), 7u);
    for (const std::string &shape : shapes) {
        SCOPED_TRACE(shape);
        // For each shape there is a document and, beside it, a folder with the content it should
        // have.
        const std::string file = dir + "/" + shape + ".cfb", folder = dir + "/" + shape;
        // The two other readers come first, so a badly written document stops the test here and is
        // not blamed on kuvet.
        for (const char *reader : {"olefile", "gsf"}) {
            const KuvetRun peer = runProgram({"/usr/bin/python3",
                                              KUVET_SOURCE_DIR "/tests/storage_write/peer_check.py",
                                              reader, file, folder});
            ASSERT_EQ(peer.out, "OK\n") << reader << " does not read what libgsf wrote";
        }
        const std::string out = freshDirectory("v4-unpacked-" + shape);
        const KuvetRun up = runKuvet({"cfb", "unpack", file, out});
        EXPECT_EQ(up.exitCode, 0) << up.err;
        EXPECT_EQ(up.err, "");
        ShownTree expected, got;
        // The same walk reads both folders, so the manifest that unpack adds at the top is left
        // out of the comparison.
        unpacked(folder, "", expected);
        unpacked(out, "", got);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(CfbCli, LsShowsTypeSizeAndPathWithStoragesFirst) {
    const KuvetRun r = runKuvet({"cfb", "ls", corpusFile("gsf_boundaries.cfb")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Pins the order as well as the columns: each storage comes right before what it holds, down
    // to deep4095. Only the start is compared, so the entries that follow are free to differ.
    const std::string expectedStart = "storage          -  EmptyStorage\n"
                                      "storage          -  Level1\n"
                                      "storage          -  Level1/Level2\n"
                                      "storage          -  Level1/Level2/Level3\n"
                                      "stream        4095  Level1/Level2/Level3/deep4095\n";
    EXPECT_EQ(r.out.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(r.out.find("stream        8193  s8193\n"), std::string::npos);
}

TEST_F(CfbCli, CatFindsPathsCaseBlindAndEscaped) {
    const auto manifest = t::loadCfbCorpus();
    // Looks up the expected hash by the names as stored. A file that is not in the manifest gives
    // an empty string, which no SHA-256 equals; a missing path makes at() throw.
    auto sha = [&](const std::string &file, std::vector<std::string> path) {
        for (const t::CorpusFile &f : manifest)
            if (f.name == "files/" + file)
                return f.unicodeTree.at(path).sha256;
        return std::string();
    };
    // path is what a user types, in any case and with escapes, and entry the stored name it must
    // find. !_columns is the decoded form of five encoded characters. The literal is split after
    // \x05 where a D follows, because D is a hex digit and would be read as part of the escape.
    struct Case {
        const char *file, *path;
        std::vector<std::string> entry;
    } cases[] = {
        {"gsf_boundaries.cfb",
         "LEVEL1/level2/Level3/DEEP4096",
         {"Level1", "Level2", "Level3", "deep4096"}},
        {"gsf_tiny.cfb", "hello", {"hello"}},
        {"msibuild_small.msi", "!_columns", {"\u4840\u3b3f\u43f2\u4438\u45b1"}},
        {"excel__gdata_iris.xls",
         "%05documentSUMMARYinformation",
         {"\x05"
          "DocumentSummaryInformation"}},
        {"msibuild_small.msi", "%05summaryinformation", {"\x05SummaryInformation"}},
        {"excel__gdata_iris.xls", "Workbook", {"Workbook"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const KuvetRun r = runKuvet({"cfb", "cat", corpusFile(c.file), c.path});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(t::sha256Hex(t::Bytes(r.out.begin(), r.out.end())), sha(c.file, c.entry));
    }
}

TEST_F(CfbCli, BadRequestsGetOneSentence) {
    const std::string doc = corpusFile("gsf_boundaries.cfb");
    const std::string text = freshDirectory("bad") + "/text.doc";
    writeFile(text, "just some words, long enough to hold a compound-document header and more "
                    "than that, so the file is not too short to be one.");
    const std::string cut = freshDirectory("cut") + "/cut.cfb";
    {
        const t::Bytes sound = t::readFile(corpusFile("gsf_boundaries.cfb"));
        // The header survives but the sectors it points to do not. With 512-byte sectors, sector
        // 112 would begin at 113 * 512 = 57856, far past the 2048 bytes kept.
        writeFile(cut, std::string(sound.begin(), sound.begin() + 2048));
    }
    // err is compared whole, so a change to the wording of a message has to be made here too.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"cfb", "cat", doc, "Level1"},
         1,
         "kuvet: Level1 in " + doc + " is a storage, not a stream\n"},
        {{"cfb", "cat", doc, "s9999"}, 1, "kuvet: " + doc + " has no stream s9999\n"},
        {{"cfb", "cat", doc, "Nope/s1"}, 1, "kuvet: " + doc + " has no storage Nope\n"},
        {{"cfb", "cat", doc, "s1/x"}, 1, "kuvet: " + doc + " has no storage s1\n"},
        {{"cfb", "ls", text},
         1,
         "kuvet: " + text +
             " is not a compound document: the file does not start with D0 CF 11 E0 A1 B1 1A "
             "E1\n"},
        {{"cfb", "ls", cut},
         1,
         "kuvet: " + cut +
             " is a damaged compound document: the first FAT sector, 112, "
             "cannot be read\n"},
        {{"cfb", "ls", "/nonexistent/x.doc"},
         1,
         "kuvet: cannot read /nonexistent/x.doc: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        const KuvetRun r = runKuvet(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        // A refused request must leave standard output empty, so that a pipe gets no partial data.
        EXPECT_EQ(r.out, "");
    }
    // Wrong usage exits with 2, where a well-formed request that fails exits with 1. Malformed
    // paths count as usage: a//b has an empty part, and bad%4 lacks the second hex digit.
    for (const std::vector<std::string> &usage : {std::vector<std::string>{"cfb"},
                                                  {"cfb", "frob"},
                                                  {"cfb", "ls"},
                                                  {"cfb", "cat", doc},
                                                  {"cfb", "cat", doc, "a//b"},
                                                  {"cfb", "cat", doc, "bad%4"},
                                                  {"cfb", "unpack", doc}}) {
        const KuvetRun r = runKuvet(usage);
        EXPECT_EQ(r.exitCode, 2) << usage.back();
    }
}

TEST(CfbCliNames, EscapesWhatCannotBeAFileName) {
    // Only what a file name cannot hold, or what would be misread, is escaped: the slash, control
    // characters, lone surrogates, the names . and .., the empty name, and % itself, without which
    // an escaped name could not be read back unambiguously.
    const std::pair<std::string, std::string> cases[] = {
        {"plain name", "plain name"},
        {"a/b", "a%2Fb"},
        {"back\\slash", "back\\slash"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xCE\xA9mega", "\xCE\xA9mega"},
        {"\xC2\x85", "%u0085"},       // a C1 control
        {"\xED\xA0\x80x", "%uD800x"}, // an unpaired surrogate (WTF-8)
        {"50%", "50%25"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"", "%00"},
        {"\x05Sum", "%05Sum"},
        {"caf\xC3\xA9\x7F", "caf\xC3\xA9%7F"},
        {"\x7F", "%7F"},
        {"~!", "~!"},
        {std::string("ab\0x", 4), "ab%00x"}, // a NUL inside a name is kept
    };
    for (const auto &[name, escaped] : cases) {
        EXPECT_EQ(escapeName(name), escaped);
        std::string back;
        EXPECT_TRUE(kv::cli::unescapeName(escaped, &back)) << escaped;
        EXPECT_EQ(back, name);
    }
    // Every UTF-16 unit, surrogates alone included, comes back as itself.
    for (uint32_t unit = 1; unit <= 0xFFFF; ++unit) {
        // Unit 0 is not tried, since %00 alone already stands for the empty name in the table
        // above.
        const uint16_t u = static_cast<uint16_t>(unit);
        const std::string one = kv::cli::unitsToName(&u, 1);
        std::string back;
        // ASSERT stops at the first bad unit; EXPECT could print a failure for each of the 65535.
        ASSERT_TRUE(kv::cli::unescapeName(escapeName(one), &back)) << unit;
        ASSERT_EQ(back, one) << unit;
        ASSERT_EQ(kv::cli::nameToUnits(back), std::u16string(1, static_cast<char16_t>(u)));
        ASSERT_EQ(escapeName(one).find('/'), std::string::npos);
    }
    std::string n;
    // In turn: one hex digit short, not hex, a bare slash, %u with two digits instead of four, a
    // byte that is not UTF-8, and a raw surrogate, which is accepted only in its escaped form
    // %uD800.
    for (const char *bad : {"%4", "%G1", "a/b", "%u12", "caf\xE9", "\xED\xA0\x80"})
        EXPECT_FALSE(kv::cli::unescapeName(bad, &n)) << bad;
    std::string lower;
    // Lower-case digits are read too, although escapeName writes capitals. The number is a UTF-16
    // unit, not a byte, so E9 comes back as the two UTF-8 bytes C3 A9.
    EXPECT_TRUE(kv::cli::unescapeName("%e9", &lower)) << "the unit 00E9, as unpack once wrote é";
    EXPECT_EQ(lower, "\xC3\xA9");
}

TEST(CfbCliUnpack, HostileNamesStayInsideTheFolder) {
    t::TestDocument doc;
    const t::Bytes data = t::patternBytes(100, 1);
    std::vector<uint32_t> kids;
    for (const char *name : {"..", ".", "a/b", "x\x01y", "%", "normal"})
        kids.push_back(doc.addStream(name, data));
    const uint32_t up = doc.addEntry({"..", 1}); // a storage too (after the stream "..": refused)
    const uint32_t sub = doc.addEntry({"sub", 1});
    const uint32_t inner = doc.addStream("..", data);
    kids.push_back(up);
    kids.push_back(sub);
    doc.hang(0, kids);
    // This makes a cycle: a walk that did not notice entries it had already visited would go down
    // sub/sub/sub without end. The listing of out/sub below must hold the inner stream alone.
    doc.hang(sub, {inner, sub}); // and the storage lists itself inside
    const std::string dir = freshDirectory("hostile");
    const std::string file = dir + "/hostile.cfb";
    const t::Bytes bytes = doc.build();
    writeFile(file, std::string(bytes.begin(), bytes.end()));
    const std::string out = dir + "/out";
    mkdir(out.c_str(), 0777);
    // A symbolic link planted where a stream will be written is not followed.
    const std::string victim = dir + "/victim";
    writeFile(victim, "keep me");
    // The folder is made beforehand so that this link can wait in it. Opening out/normal for
    // writing in the usual way would overwrite victim.
    ASSERT_EQ(symlink(victim.c_str(), (out + "/normal").c_str()), 0);

    const KuvetRun r = runKuvet({"cfb", "unpack", file, out});
    EXPECT_EQ(r.exitCode, 1);
    // The stream and the storage are both named .. and so both become %2E%2E; the stream came
    // first and keeps the name.
    EXPECT_NE(r.err.find("holds two entries named %2E%2E"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(out + "/normal already exists"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(victim), "keep me");
    // Each name is one plain entry of the folder. %kuvet-manifest, which unpack writes itself,
    // cannot clash with a stream: an escaped name has a % only before hex digits or a u.
    EXPECT_EQ(listDirectory(out),
              (std::vector<std::string>{"%25", "%2E", "%2E%2E", "%kuvet-manifest", "a%2Fb",
                                        "normal", "sub", "x%01y"}));
    EXPECT_EQ(listDirectory(out + "/sub"), std::vector<std::string>{"%2E%2E"});
    // A name .. taken literally would have reached this folder, so it must hold nothing new.
    EXPECT_EQ(listDirectory(dir), (std::vector<std::string>{"hostile.cfb", "out", "victim"}));
    EXPECT_EQ(readFile(out + "/%2E%2E"), std::string(data.begin(), data.end()));
}

} // namespace
