// Installer databases: MSIs built with wixl (files, binaries, icons, custom
// actions) list their stream names decoded as 7-Zip shows them, and unpack
// then pack gives a database for which msiinfo (msitools) reports the same
// tables, table contents, streams and stream bytes as for the original.
// Names in that range of a document that is no installer database stay as
// they are.
#include "cli/cfb_names.h"
#include "cli/run_kuvet.h"

#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class CfbMsi : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *tool : {"wixl", "msiinfo", "7zz"})
            if (runProgram({"sh", "-c", std::string("command -v ") + tool}).exitCode != 0)
                GTEST_SKIP() << tool << " is not installed (wixl, msitools, 7zip; "
                             << "scripts/setup.sh --test installs them)";
        // One folder per test: ctest runs them at the same time.
        dir_ = freshDirectory(std::string("msi-") +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        writeFile(dir_ + "/a.txt", "hello\n");
        writeFile(dir_ + "/b.dat", "second file\n");
        writeFile(dir_ + "/blob.bin", std::string(3000, 'b') + "end");
        writeFile(dir_ + "/icon.ico", std::string("\0\0\1\0", 4));
    }

    // Builds tests/storage/msi/NAME.wxs into DIR/NAME.msi.
    std::string build(const std::string &name) {
        const std::string msi = dir_ + "/" + name + ".msi";
        const KuvetRun r = runProgram({"sh", "-c", "cd \"$0\" && wixl -o \"$1\" \"$2\"", dir_, msi,
                                       KUVET_SOURCE_DIR "/tests/storage/msi/" + name + ".wxs"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return msi;
    }

    // What msiinfo reports of a database: its tables, every table
    // exported, its streams and every stream's bytes, and its summary.
    static std::string msiReport(const std::string &msi) {
        std::string out;
        const KuvetRun tables = runProgram({"msiinfo", "tables", msi});
        EXPECT_EQ(tables.exitCode, 0) << tables.err;
        out += "tables\n" + tables.out;
        for (const std::string &t : lines(tables.out))
            out += "export " + t + "\n" + runProgram({"msiinfo", "export", msi, t}).out;
        const KuvetRun streams = runProgram({"msiinfo", "streams", msi});
        out += "streams\n" + streams.out;
        for (const std::string &s : lines(streams.out))
            out += "extract " + s + "\n" + runProgram({"msiinfo", "extract", msi, s}).out + "\n";
        out += "suminfo\n" + runProgram({"msiinfo", "suminfo", msi}).out;
        return out;
    }

    std::string dir_;
};

// 7-Zip's listing of a compound document: one name per Path line, with a
// control character shown as [N].
std::set<std::string> sevenZipNames(const std::string &file) {
    std::set<std::string> out;
    const KuvetRun r = runProgram({"7zz", "l", "-slt", "-tCompound", file});
    for (const std::string &line : lines(r.out))
        if (line.rfind("Path = ", 0) == 0 && line.substr(7) != file)
            out.insert(line.substr(7));
    return out;
}

std::set<std::string> kuvetNames(const std::string &file) {
    const KuvetRun ls = runKuvet({"cfb", "ls", "--json", file});
    EXPECT_EQ(ls.exitCode, 0) << ls.err;
    std::set<std::string> out;
    const nlohmann::json doc = nlohmann::json::parse(ls.out);
    for (const auto &e : doc["entries"]) {
        std::vector<std::string> names;
        EXPECT_TRUE(kv::cli::splitPath(e["path"].get<std::string>(), &names));
        std::string shown;
        for (const std::string &n : names) {
            shown += shown.empty() ? "" : "/";
            for (const char c : n)
                shown += static_cast<unsigned char>(c) < 0x20
                             ? "[" + std::to_string(static_cast<int>(c)) + "]"
                             : std::string(1, c);
        }
        out.insert(shown);
    }
    return out;
}

TEST_F(CfbMsi, NamesAreDecodedAs7ZipShowsThem) {
    for (const char *name : {"small", "full", "binaries"}) {
        SCOPED_TRACE(name);
        const std::string msi = build(name);
        const std::set<std::string> names = kuvetNames(msi);
        EXPECT_EQ(names, sevenZipNames(msi));
        EXPECT_EQ(names.count("!_StringData"), 1u);
        EXPECT_EQ(names.count("[5]SummaryInformation"), 1u);
    }
    const std::set<std::string> full = kuvetNames(dir_ + "/full.msi");
    for (const char *stream : {"Binary.blobdata", "Icon.app.ico", "data.cab", "!CustomAction"})
        EXPECT_EQ(full.count(stream), 1u) << stream;
    // cat takes the decoded name.
    const KuvetRun cat = runKuvet({"cfb", "cat", dir_ + "/full.msi", "Binary.blobdata"});
    EXPECT_EQ(cat.exitCode, 0) << cat.err;
    EXPECT_EQ(cat.out, std::string(3000, 'b') + "end");
}

TEST_F(CfbMsi, UnpackThenPackGivesADatabaseMsiinfoReadsAsTheOriginal) {
    for (const char *name : {"small", "full", "binaries"}) {
        SCOPED_TRACE(name);
        const std::string msi = build(name);
        const std::string tree = dir_ + "/" + name + "-tree",
                          again = dir_ + "/" + name + "-again.msi";
        const KuvetRun up = runKuvet({"cfb", "unpack", msi, tree});
        ASSERT_EQ(up.exitCode, 0) << up.err;
        const KuvetRun pack = runKuvet({"cfb", "pack", tree, again});
        ASSERT_EQ(pack.exitCode, 0) << pack.err;
        const std::string original = msiReport(msi);
        EXPECT_NE(original.find("export File\n"), std::string::npos);
        EXPECT_EQ(msiReport(again), original);
        EXPECT_EQ(sevenZipNames(again), sevenZipNames(msi));
    }
}

TEST_F(CfbMsi, NamesInThatRangeStayAsTheyAreElsewhere) {
    // U+4840 U+3A8B would read "!" and two letters in an installer database;
    // in any other document they are the CJK characters they are.
    const std::string file = dir_ + "/cjk.cfb";
    const uintptr_t c = qelOpen(file.c_str(), nullptr, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
    const uintptr_t root = qelCreateStorage(c, 0, "Root Entry");
    const uint16_t units[] = {0x4840, 0x3A8B};
    qelCloseStream(qelCreateStreamW(root, units, 2));
    ASSERT_EQ(qelCloseStorage(root), 0);
    qelClose(c);
    EXPECT_EQ(kuvetNames(file), (std::set<std::string>{"\u4840\u3a8b"}));
}

} // namespace
