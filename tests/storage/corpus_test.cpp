// Every file of the shared corpus, read through the library: the tree, the
// sizes and the SHA-256 of every stream as the manifest gives them, or a
// refusal where the manifest says the reader refuses.
#include "storage/corpus.h"

#include <gtest/gtest.h>

namespace {

using namespace kuvet::test;

TEST(CfbCorpus, EveryFileReadsAsTheManifestSays) {
    if (cfbCorpusDir().empty())
        GTEST_SKIP() << "the shared corpus (" KUVET_SHARED_DIR "/corpus/cfb) is not here";
    const std::vector<CorpusFile> corpus = loadCfbCorpus();
    ASSERT_GE(corpus.size(), 26u);
    for (const CorpusFile &f : corpus) {
        SCOPED_TRACE(f.name);
        ContainerStream c(readFile(f.file), Container::kPath);
        const uintptr_t root = qelOpenStorage(c.handle(), "Root Entry");
        if (!f.expectOpen) {
            EXPECT_EQ(root, 0u) << "refused by design: " << f.why;
            if (root != 0)
                qelCloseStorage(root);
            continue;
        }
        ASSERT_NE(root, 0u);
        bool complete = false;
        const Tree tree = readTree(root, &complete);
        EXPECT_TRUE(complete);
        EXPECT_EQ(compareTrees(f.tree, tree), "");
        EXPECT_EQ(qelCloseStorage(root), 0);
    }
}

} // namespace
