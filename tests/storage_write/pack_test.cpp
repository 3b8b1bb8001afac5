// kuvet cfb pack: a folder becomes a document, names are kept exactly or
// reported, and the target is replaced only by a whole document.
#include "writer_fixture.h"

#include "cli/cfb_names.h"
#include "cli/run_kuvet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// The parent folders are made first, so callers can name a nested path directly. The stream closes
// on return, so the bytes are in the file before pack reads it.
void putFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The host's name (WTF-8) of an 8-bit name, each byte one UTF-16 unit.
std::string hostName(const std::string &bytes) {
    std::vector<uint16_t> units(bytes.begin(), bytes.end());
    // Where plain char is signed, copying the range turns the byte E9 into the unit FFE9. Storing
    // each unit again through unsigned char gives 00E9, which is é.
    for (size_t i = 0; i < bytes.size(); ++i)
        units[i] = static_cast<unsigned char>(bytes[i]);
    return kv::cli::unitsToName(units.data(), units.size());
}

TEST(CfbPack, EveryFolderBecomesAStorageAndEveryFileAStream) {
    const std::string dir = freshDirectory("pack-tree");
    // The sizes lie around 4096, the cutoff below which a stream goes to the mini stream. "a/b"
    // and "." cannot be file names on the host and "50%" holds the escape sign, so these three
    // work only if pack undoes the escapes. One stream and one storage are empty.
    const Node tree =
        storage("", {stream("empty", {}), stream("s4095", pattern(4095, 1)),
                     stream("s4096", pattern(4096, 2)), stream("s4097", pattern(4097, 3)),
                     stream("big", pattern(300000, 4)), stream("a/b", pattern(10, 5)),
                     stream("50%", pattern(11, 6)), stream(".", pattern(1, 7)),
                     stream("caf\xE9", pattern(12, 8)),
                     storage("Level1", {stream("x", pattern(700, 9)),
                                        storage("Level2", {stream("deep", pattern(5000, 10))}),
                                        storage("EmptyStorage", {})})});
    // The folder holds the escaped names.
    std::function<void(const std::string &, const Node &)> lay = [&](const std::string &at,
                                                                     const Node &node) {
        // The folder is made before its children are looked at, so a storage without children
        // still leaves a folder to pack.
        fs::create_directories(at);
        for (const Node &child : node.children) {
            // Each name is escaped by itself before it joins the path. Otherwise "a/b" would
            // become a file b in a folder a.
            const std::string where = at + "/" + kv::cli::escapeName(hostName(child.name));
            if (child.storage)
                lay(where, child);
            else
                putFile(where, child.data);
        }
    };
    lay(dir + "/in", tree);
    const std::string out = dir + "/out.cfb";
    const KuvetRun run = runKuvet({"cfb", "pack", dir + "/in", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The comparison is with the tree of unescaped names, not with what lies in the folder.
    expectTreeFile(out, tree);
    // Standard output gets the same bytes.
    const KuvetRun piped = runKuvet({"cfb", "pack", dir + "/in/", "-"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    const std::vector<uint8_t> file = readFile(out);
    // Equality with a second run also means that nothing in the document varies from run to run,
    // such as a time of writing.
    EXPECT_TRUE(std::vector<uint8_t>(piped.out.begin(), piped.out.end()) == file);

    // Unpacked again, the folder comes back exactly.
    const KuvetRun unpack = runKuvet({"cfb", "unpack", out, dir + "/back"});
    // Only a usage error that says "unknown" counts as an absent command; another failure of
    // unpack still fails the test. The checks of pack have already run by now.
    if (unpack.exitCode == 2 && unpack.err.find("unknown") != std::string::npos)
        GTEST_SKIP() << "kuvet cfb unpack is not built yet";
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    std::function<void(const std::string &, const std::string &)> same = [&](const std::string &a,
                                                                             const std::string &b) {
        // Comparing the listings first catches extra files in the unpacked folder, which the loop
        // over the first folder's names would not visit.
        EXPECT_EQ(listDirectory(a), listDirectory(b)) << a;
        for (const std::string &name : listDirectory(a)) {
            if (fs::is_directory(a + "/" + name))
                same(a + "/" + name, b + "/" + name);
            else
                EXPECT_EQ(::readFile(a + "/" + name), ::readFile(b + "/" + name)) << name;
        }
    };
    same(dir + "/in", dir + "/back");
}

TEST(CfbPack, NamesADocumentCannotHoldAreReportedAndNothingIsWritten) {
    const std::string dir = freshDirectory("pack-names");
    const std::string in = dir + "/in";
    // Every entry but "fine" breaks a rule. "50%" has a '%' that starts no escape, while "%41" is
    // a valid escape for 'A', a name that would be written back without one.
    putFile(in + "/Item", {1});
    putFile(in + "/ITEM", {2});
    putFile(in + "/" + std::string(32, 'n'), {3});
    putFile(in + "/sub/50%", {4});
    putFile(in + "/sub/%41", {5});
    putFile(in + "/sub/fine", {6});
    // The target is relative to the link's own folder, so the link leads to a regular file that
    // exists. It is refused for being a link.
    fs::create_symlink("fine", in + "/sub/link");
    const std::string out = dir + "/out.cfb";
    writeFile(out, "old content");
    const KuvetRun run = runKuvet({"cfb", "pack", in, out});
    EXPECT_EQ(run.exitCode, 1);
    // All the messages come from one run, so pack goes on past the first bad name and into the
    // subfolder before it gives up.
    for (const char *said : {"differ only in letter case", "32 UTF-16 units",
                             "50%: the name is not UTF-8, or has a '%'",
                             "%41: the name would come back from unpack as 'A'",
                             "link: neither a regular file nor a folder", "nothing written"})
        EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
    EXPECT_EQ(::readFile(out), "old content");
    EXPECT_EQ(listDirectory(dir), (std::vector<std::string>{"in", "out.cfb"}))
        << "no temporary left";
}

// --sector-size chooses the version: 4096-byte sectors make a version-4
// document that reads back as the folder; 512 is what pack writes anyway.
TEST(CfbPack, TheSectorSizeChoosesTheVersion) {
    const std::string dir = freshDirectory("pack-sector-size");
    const Node tree =
        storage("", {stream("small", pattern(100, 1)), stream("big", pattern(70000, 2)),
                     storage("Sub", {stream("s4096", pattern(4096, 3))})});
    writeFolder(dir + "/in", tree);
    // The shift is the power of two of the sector size: 9 gives 512 and 12 gives 4096.
    struct Case {
        std::vector<std::string> option;
        uint16_t version, shift;
    } cases[] = {{{}, 3, 9},
                 {{"--sector-size", "512"}, 3, 9},
                 {{"--sector-size=4096"}, 4, 12},
                 {{"--sector-size", "4096"}, 4, 12}};
    for (const Case &c : cases) {
        std::vector<std::string> args{"cfb", "pack"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        const std::string out = dir + "/out" + std::to_string(c.version) + ".cfb";
        // Cases of the same version share an output name, so the later ones find the file of an
        // earlier one in place, and --force is passed to each run.
        args.insert(args.end(), {dir + "/in", out, "--force"});
        const KuvetRun run = runKuvet(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<uint8_t> file = readFile(out);
        // The header bytes read next need this length, so a short file stops the test here.
        ASSERT_GE(file.size(), 4096u);
        // Both header fields are 16-bit little-endian: the major version at byte 26 and the sector
        // shift at byte 30. For 4096-byte sectors they read 4 and 12.
        EXPECT_EQ(file[26] | file[27] << 8, c.version);
        EXPECT_EQ(file[30] | file[31] << 8, c.shift);
        // This holds for version 4 as well, because there the header fills a whole 4096-byte
        // sector.
        EXPECT_EQ(file.size() % (size_t{1} << c.shift), 0u) << "whole sectors";
        expectTreeFile(out, tree, 1u << c.shift);
    }
}

TEST(CfbPack, UsageErrors) {
    // The option fails in three ways: a size that is neither 512 nor 4096, an empty value after
    // '=', and no argument left to take as its value. The first list is spelled as a vector so
    // that the others convert to the same type.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"cfb"},
                                                 {"cfb", "pack"},
                                                 {"cfb", "pack", "x"},
                                                 {"cfb", "pack", "--bogus", "x", "y"},
                                                 {"cfb", "pack", "--sector-size", "1024", "x", "y"},
                                                 {"cfb", "pack", "--sector-size=", "x", "y"},
                                                 {"cfb", "pack", "x", "y", "--sector-size"},
                                                 {"cfb", "frobnicate"}}) {
        const KuvetRun run = runKuvet(args);
        EXPECT_EQ(run.exitCode, 2) << args.size() << " " << run.err;
    }
    // A folder that is not there is a file that could not be done, not a
    // wrong command line.
    const KuvetRun missing = runKuvet({"cfb", "pack", "/nonexistent-folder", "out.cfb"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "kuvet: cannot read /nonexistent-folder: No such file or directory\n");
}

} // namespace
} // namespace kv::test
