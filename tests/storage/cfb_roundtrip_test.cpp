// kuvet cfb unpack then pack, checked by independent readers: documents
// made by libgsf with names from many scripts, documents written through
// the library with class ids, state bits and times, and the corpus's
// Office documents come back with the names, class ids, state bits, times
// and bytes that olefile reads in the original (ole_dump.py), and every
// document pack writes passes a binary search of each entry in the
// published order (tree_order_check.py).
#include "cli/cfb_names.h"
#include "cli/run_kuvet.h"
#include "storage/corpus.h"

#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
namespace t = kv::test;

constexpr char kPython[] = "/usr/bin/python3";

bool haveOlefile() {
    return runProgram({kPython, "-c", "import olefile"}).exitCode == 0;
}

std::string oleDump(const std::string &file) {
    const KuvetRun r = runProgram({kPython, KUVET_SOURCE_DIR "/tests/storage/ole_dump.py", file});
    EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
    return r.out;
}

void expectTreeOrder(const std::string &file) {
    const KuvetRun r =
        runProgram({kPython, KUVET_SOURCE_DIR "/tests/storage_write/tree_order_check.py", file});
    EXPECT_EQ(r.out, "OK\n") << r.err;
}

// Unpacks file into a fresh folder and packs that again; the new document.
std::string roundTrip(const std::string &file, const std::string &name) {
    const std::string dir = freshDirectory("again-" + name);
    const KuvetRun up = runKuvet({"cfb", "unpack", file, dir + "/tree"});
    EXPECT_EQ(up.exitCode, 0) << up.err;
    const std::string out = dir + "/again.cfb";
    const KuvetRun pack = runKuvet({"cfb", "pack", dir + "/tree", out});
    EXPECT_EQ(pack.exitCode, 0) << pack.err;
    return out;
}

// The names olefile lists, each path's names joined by '/'.
std::set<std::string> olefileNames(const std::string &file) {
    const KuvetRun r = runProgram(
        {kPython, "-c",
         "import olefile,sys\n"
         "for e in olefile.OleFileIO(sys.argv[1]).listdir(True, True):\n"
         "    sys.stdout.buffer.write('/'.join(e).encode('utf-8', 'surrogatepass') + b'\\0')\n",
         file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> out;
    for (size_t at = 0, end; (end = r.out.find('\0', at)) != std::string::npos; at = end + 1)
        out.insert(r.out.substr(at, end - at));
    return out;
}

// The paths kuvet cfb ls --json lists, unescaped into names joined by '/'.
std::set<std::string> listedNames(const std::string &file) {
    const KuvetRun ls = runKuvet({"cfb", "ls", "--json", file});
    EXPECT_EQ(ls.exitCode, 0) << ls.err;
    std::set<std::string> out;
    const nlohmann::json doc = nlohmann::json::parse(ls.out, nullptr, false);
    for (const auto &e : doc["entries"]) {
        std::vector<std::string> names;
        EXPECT_TRUE(kv::cli::splitPath(e["path"].get<std::string>(), &names));
        std::string joined;
        for (const std::string &n : names)
            joined += (joined.empty() ? "" : "/") + n;
        out.insert(joined);
    }
    return out;
}

// Names from many scripts, as file names: two that narrow to the same 8-bit
// name (U+03A9, U+00A9), control characters, names that only differ in case.
const char *const kScriptNames[] = {"Ωmega",      "©mega",    "Ελληνικά",    "Кириллица",
                                    "漢字テスト", "café.txt", "\x05Summary", "tab\there",
                                    "ÀÉÎÕÜ",      "ωmega",    "😀 face",      "50% off"};

TEST(CfbRoundTrip, NamesFromEveryScriptListAsOlefileAndGsfListThemAndComeBack) {
    if (!haveOlefile())
        GTEST_SKIP() << "python3-olefile is not installed";
    if (runProgram({"gsf", "--help"}).exitCode != 0)
        GTEST_SKIP() << "libgsf-bin (gsf) is not installed";
    const std::string dir = freshDirectory("roundtrip-scripts");
    const std::string src = dir + "/src";
    fs::create_directories(src + "/Папка");
    std::vector<std::string> args = {"gsf", "createole", dir + "/scripts.cfb"};
    size_t n = 0;
    for (const char *name : kScriptNames) {
        writeFile(src + "/" + name, std::string(100 + 37 * n++, name[0]));
        args.push_back(name);
    }
    writeFile(src + "/Папка/Ωmega", "inside");
    args.push_back("Папка");
    const KuvetRun made = runProgram({"sh",     "-c",     "cd \"$0\" && exec \"$@\"",
                                      src,      args[0],  args[1],
                                      args[2],  args[3],  args[4],
                                      args[5],  args[6],  args[7],
                                      args[8],  args[9],  args[10],
                                      args[11], args[12], args[13],
                                      args[14], args[15]});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string original = dir + "/scripts.cfb";

    std::set<std::string> expected(std::begin(kScriptNames), std::end(kScriptNames));
    expected.insert("Папка");
    expected.insert("Папка/Ωmega");
    EXPECT_EQ(olefileNames(original), expected);
    EXPECT_EQ(listedNames(original), expected);
    const KuvetRun gsf = runProgram({"gsf", "list", original});
    for (const std::string &name : expected)
        if (name.find('/') == std::string::npos && name.find('\t') == std::string::npos) {
            EXPECT_NE(gsf.out.find(" " + name + "\n"), std::string::npos) << name << gsf.out;
        }

    const std::string again = roundTrip(original, "scripts");
    EXPECT_EQ(oleDump(again), oleDump(original));
    expectTreeOrder(again);
}

// Class ids, state bits and both times, set through the library on every
// kind of entry, survive unpack and pack (a manifest beside the files).
TEST(CfbRoundTrip, ClassIdsStateBitsAndTimesAreKept) {
    if (!haveOlefile())
        GTEST_SKIP() << "python3-olefile is not installed";
    const std::string dir = freshDirectory("roundtrip-meta");
    const std::string file = dir + "/meta.cfb";
    {
        const uintptr_t c = qelOpen(file.c_str(), nullptr, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
        const uintptr_t root = qelCreateStorage(c, 0, "Root Entry");
        QELENTRYMETA m{{0x10, 0x84, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x46},
                       3,
                       0x01D0000000000000ull,
                       0x01D1000000000000ull};
        ASSERT_EQ(qelSetEntryMeta(root, &m, QEL_META_ALL), 0);
        const uintptr_t sub = qelCreateStorageUtf8(root, "Ωsub");
        m.classId[0] = 0x20;
        m.stateBits = 0x80000001u;
        ASSERT_EQ(qelSetEntryMeta(sub, &m, QEL_META_ALL), 0);
        const uintptr_t s = qelCreateStreamUtf8(sub, "data");
        m.classId[0] = 0x30;
        m.creationTime = 0;
        ASSERT_EQ(qelSetEntryMeta(s, &m, QEL_META_ALL), 0);
        ASSERT_EQ(qelWrite(s, "bytes", 5), 5);
        qelCloseStream(s);
        const uintptr_t plain = qelCreateStream(root, "%kuvet-manifest"); // an entry of that name
        ASSERT_EQ(qelWrite(plain, "an entry", 8), 8);
        qelCloseStream(plain);
        qelCloseStorage(sub);
        ASSERT_EQ(qelCloseStorage(root), 0);
        qelClose(c);
    }
    const std::string again = roundTrip(file, "meta");
    EXPECT_EQ(oleDump(again), oleDump(file));
    EXPECT_NE(oleDump(file).find("'%kuvet-manifest' 2"), std::string::npos);
    const KuvetRun ls = runKuvet({"cfb", "ls", "-l", again});
    EXPECT_NE(ls.out.find("root             -  000C8410-0000-0000-C000-000000000046  0x00000003  "
                          "2014-11-14T11:41:59Z  2015-10-06T06:26:57Z  /\n"),
              std::string::npos)
        << ls.out;

    // A folder without a manifest packs as it always did: the library's
    // class ids, no times.
    const std::string plainDir = freshDirectory("roundtrip-plain");
    writeFile(plainDir + "/x", "x");
    const KuvetRun pack = runKuvet({"cfb", "pack", plainDir, plainDir + ".cfb"});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    const std::string plain = oleDump(plainDir + ".cfb");
    EXPECT_EQ(plain.substr(0, plain.find('\n')), "root EA7BAE70-FB3B-11CD-A903-00AA00510EA3 0 0 0");

    // A manifest that cannot be read is reported, naming its line.
    writeFile(plainDir + "/%kuvet-manifest", "kuvet cfb manifest 1\nroot\tnonsense\n");
    const KuvetRun bad = runKuvet({"cfb", "pack", plainDir, plainDir + "-bad.cfb"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("%kuvet-manifest: line 2"), std::string::npos) << bad.err;
}

TEST(CfbRoundTrip, CorpusOfficeDocumentsKeepTheirClassIdsAndTimes) {
    if (t::cfbCorpusDir().empty())
        GTEST_SKIP() << "the shared corpus (" KUVET_SHARED_DIR "/corpus/cfb) is not here";
    if (!haveOlefile())
        GTEST_SKIP() << "python3-olefile is not installed";
    size_t tried = 0;
    for (const t::CorpusFile &f : t::loadCfbCorpus()) {
        const std::string base = fs::path(f.file).filename();
        if (!f.expectOpen || base.rfind("gsf_", 0) == 0 || base.rfind("poi_", 0) == 0 ||
            base.rfind("storagelite_", 0) == 0 || base.rfind("msibuild_", 0) == 0)
            continue; // the Office documents, and the other writers' files
        SCOPED_TRACE(base);
        const std::string again = roundTrip(f.file, base);
        EXPECT_EQ(oleDump(again), oleDump(f.file));
        expectTreeOrder(again);
        ++tried;
    }
    EXPECT_GE(tried, 10u);
}

} // namespace
