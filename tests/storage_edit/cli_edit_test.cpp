// kuvet cfb put, rm, mv, mkdir and compact as a user runs them: the
// document afterwards (read by the independent readers), the exit codes
// and the sentences of refusals.
#include "cli/run_kuvet.h"
#include "storage_edit/edit_checks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace kv::test {
namespace {

std::string text(const std::vector<uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

void expectReaders(const std::string &file, const Node &tree) {
    for (const std::string &peer : installedPeers())
        EXPECT_EQ(peerCheck(peer, file, tree), "OK") << peer;
}

TEST(CfbEdit, PutRmMvMkdirAndCompactChangeTheDocument) {
    const std::string doc = editWorkPath("cli.cfb"), src = editWorkPath("cli-src.bin");
    ASSERT_EQ(writeTreeFile(doc, storage("", {stream("a", pattern(100, 1)),
                                              storage("s", {stream("b", pattern(9000, 2))})})),
              0);
    const std::vector<uint8_t> big = pattern(300000, 3);
    writeFile(src, text(big));
    EXPECT_EQ(runKuvet({"cfb", "put", doc, "big", src}).exitCode, 0);
    EXPECT_EQ(runKuvet({"cfb", "put", doc, "s/piped", "-"}, "from stdin").exitCode, 0);
    EXPECT_EQ(runKuvet({"cfb", "put", doc, "a"}, "replaced").exitCode, 0);
    EXPECT_EQ(runKuvet({"cfb", "mkdir", doc, "t"}).exitCode, 0);
    EXPECT_EQ(runKuvet({"cfb", "mv", doc, "s/b", "t/b2"}).exitCode, 0);
    EXPECT_EQ(runKuvet({"cfb", "rm", doc, "big"}).exitCode, 0);
    const std::vector<uint8_t> piped = {'f', 'r', 'o', 'm', ' ', 's', 't', 'd', 'i', 'n'};
    const std::vector<uint8_t> replaced = {'r', 'e', 'p', 'l', 'a', 'c', 'e', 'd'};
    Node tree = storage("", {stream("a", replaced), storage("s", {stream("piped", piped)}),
                             storage("t", {stream("b2", pattern(9000, 2))})});
    expectReaders(doc, tree);
    const auto before = std::filesystem::file_size(doc);
    EXPECT_EQ(runKuvet({"cfb", "compact", doc}).exitCode, 0);
    EXPECT_LE(std::filesystem::file_size(doc), before);
    expectReaders(doc, tree);
    EXPECT_EQ(runKuvet({"cfb", "rm", "-r", doc, "s"}).exitCode, 0);
    tree.children.erase(tree.children.begin() + 1);
    expectReaders(doc, tree);
    EXPECT_EQ(runKuvet({"cfb", "cat", doc, "t/b2"}).out, text(pattern(9000, 2)));
}

TEST(CfbEdit, RefusalsNameTheFileAndTheReason) {
    const std::string doc = editWorkPath("cli-refusals.cfb");
    ASSERT_EQ(writeTreeFile(doc, storage("", {storage("s", {stream("b", pattern(10, 2))})})), 0);
    const auto original = readFile(doc);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {{"cfb", "rm", doc, "s"}, 1, "s: a storage that is not empty"},
        {{"cfb", "rm", doc, "nothing"}, 1, "nothing: no such entry"},
        {{"cfb", "mkdir", doc, "s"}, 1, "an entry of that name exists"},
        {{"cfb", "mv", doc, "s", "s/in"}, 1, "inside the storage being moved"},
        {{"cfb", "put", doc, "s", "/nonexistent/src"}, 1, "/nonexistent/src"},
        {{"cfb", "rm", doc}, 2, "cfb rm takes"},
        {{"cfb", "mv", doc, "s"}, 2, "cfb mv takes"},
        {{"cfb", "mkdir", editWorkPath("absent.cfb"), "x"}, 1, "cannot be opened for update"},
        {{"cfb", "put", editWorkPath("cli-src.bin"), "x", "-"}, 1, "not a compound document"},
        {{"cfb", "rm", "/dev/null", "x"}, 1, "not a regular file"},
    };
    writeFile(editWorkPath("cli-src.bin"), "not a document");
    for (const Case &c : cases) {
        const KuvetRun r = runKuvet(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << " " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(doc), original); // refused changes write nothing
}

TEST(CfbEdit, ADocumentOpenForUpdateElsewhereIsRefused) {
    const std::string doc = editWorkPath("cli-locked.cfb");
    ASSERT_EQ(writeTreeFile(doc, storage("", {stream("a", pattern(10, 1))})), 0);
    int fd = open(doc.c_str(), O_RDWR);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const KuvetRun r = runKuvet({"cfb", "rm", doc, "a"});
    close(fd);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("open for update in another process"), std::string::npos) << r.err;
}

// OLE::Storage_Lite links every stream into one long chain and gives each
// its start in it, and orders no sibling tree: an edit cuts each chain at
// what its size fills, so removing one stream frees none of the next one's
// sectors, and the edited storages come out searchable in name order.
TEST(CfbEdit, ADocumentWhoseStreamsShareOneChainIsEditedWithoutHarmToTheOthers) {
    const std::string original = KUVET_SHARED_DIR "/corpus/cfb/files/storagelite_tree.cfb";
    if (!std::filesystem::exists(original))
        GTEST_SKIP() << "the shared corpus (" KUVET_SHARED_DIR "/corpus/cfb) is not here";
    const std::string doc = editWorkPath("storagelite.cfb");
    std::filesystem::copy_file(original, doc, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(runKuvet({"cfb", "put", doc, "Added"}, "added").exitCode, 0);
    const KuvetRun removed = runKuvet({"cfb", "rm", doc, "Top4096"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    for (const char *kept : {"Top4095", "Top4097", "Outer/Mid", "Outer/Inner/Leaf",
                             "Outer/Inner/Leaf2", "Sibling/x", "Empty"})
        EXPECT_EQ(runKuvet({"cfb", "cat", doc, kept}).out,
                  runKuvet({"cfb", "cat", original, kept}).out)
            << kept;
    EXPECT_EQ(runKuvet({"cfb", "cat", doc, "Added"}).out, "added");
    EXPECT_EQ(runKuvet({"cfb", "cat", doc, "Top4096"}).exitCode, 1);
    EXPECT_EQ(treeOrderCheck(doc), "OK");
}

TEST(CfbEdit, EachSubcommandHasItsHelp) {
    for (const char *sub : {"put", "rm", "mv", "mkdir", "compact"}) {
        const KuvetRun r = runKuvet({"cfb", sub, "--help"});
        EXPECT_EQ(r.exitCode, 0) << sub;
        EXPECT_NE(r.out.find(std::string("kuvet cfb ") + sub), std::string::npos) << r.out;
    }
}

} // namespace
} // namespace kv::test
