// kuvet converting real files end to end, through the filter and the driver.
#include "large_dump.h"
#include "run_kuvet.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tests below hard-code what this dump holds (320 x 200, depth 24, TrueColor, ZPixmap), so
// replacing the sample means updating the sizes and info lines they expect.
const std::string kSample = KUVET_SOURCE_DIR "/samples/screen.xwd";

// Reads four bytes with the highest first, as PNG stores its numbers: 00 00 01 40 gives 320. Going
// through uint8_t keeps bytes of 0x80 and above from being sign-extended. There is no bounds
// check, so the caller must know that at + 4 bytes exist.
uint32_t bigEndian(const std::string &bytes, size_t at) {
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data() + at);
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Checks the header only, not the pixels. The 33 bytes are the 8-byte signature and the IHDR
// chunk: length 4, type 4, data 13, CRC 4. That puts the type at 12, the width at 16 and the
// height at 20. The size assertion guards those reads, but it returns from this helper alone; the
// calling test runs on.
void expectPng(const std::string &png, uint32_t width, uint32_t height) {
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian(png, 16), width);
    EXPECT_EQ(bigEndian(png, 20), height);
}

TEST(KuvetEndToEnd, ConvertsTheBundledSampleToPng) {
    const std::string dir = freshDirectory("e2e-sample");
    const KuvetRun run = runKuvet({"convert", kSample, dir + "/out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    expectPng(readFile(dir + "/out.png"), 320, 200);
    // The output must be the folder's only entry, so a temporary file left beside it fails the
    // test.
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"out.png"});
}

TEST(KuvetEndToEnd, StandardInputAndOutputGiveTheSameBytesAsFiles) {
    const std::string dir = freshDirectory("e2e-pipes");
    for (const char *format : {"png", "ppm"}) {
        SCOPED_TRACE(format);
        const std::string out = dir + "/out." + format;
        ASSERT_EQ(runKuvet({"convert", kSample, out}).exitCode, 0);
        // A "-" output has no extension to tell the format from, so the piped run names it with
        // --format, while the run above relies on the file's extension.
        const KuvetRun piped =
            runKuvet({"convert", "--format", format, "-", "-"}, readFile(kSample));
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_EQ(piped.out, readFile(out));
    }
    // The 15 bytes are the whole PPM header: 3 for the magic line, 8 for "320 200" and 4 for
    // "255", newlines included.
    EXPECT_EQ(readFile(dir + "/out.ppm").substr(0, 15), "P6\n320 200\n255\n");
}

TEST(KuvetEndToEnd, ReplacesAnExistingOutputOnSuccessKeepingItsMode) {
    const std::string dir = freshDirectory("e2e-replace");
    writeFile(dir + "/out.png", "old");
    // Set explicitly because the mode of a newly created file depends on the umask; chmod does
    // not.
    chmod((dir + "/out.png").c_str(), 0640);
    ASSERT_EQ(runKuvet({"convert", kSample, dir + "/out.png"}).exitCode, 0);
    expectPng(readFile(dir + "/out.png"), 320, 200);
    struct stat st;
    ASSERT_EQ(stat((dir + "/out.png").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"out.png"});
}

TEST(KuvetEndToEnd, PathsLongerThanTheFilterFieldsWork) {
    std::string dir = freshDirectory("e2e-long");
    // Each pass adds 61 characters, 183 in total, while no single name exceeds 60, well within the
    // usual limit of 255 for one name. mkdir creates one level at a time, so each folder is made
    // before the next is appended.
    for (int i = 0; i < 3; ++i) {
        dir += "/" + std::string(60, static_cast<char>('a' + i));
        mkdir(dir.c_str(), 0777);
    }
    // Guards the premise: with a short work folder the test would otherwise pass without trying a
    // long path.
    ASSERT_GT(dir.size(), 200u);
    writeFile(dir + "/in.xwd", readFile(kSample));
    const KuvetRun run = runKuvet({"convert", dir + "/in.xwd", dir + "/out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectPng(readFile(dir + "/out.png"), 320, 200);
    const KuvetRun info = runKuvet({"info", dir + "/in.xwd"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("320 x 200, depth 24, TrueColor, ZPixmap"), std::string::npos);
}

TEST(KuvetEndToEnd, BatchWritesOneOutputPerInput) {
    const std::string dir = freshDirectory("e2e-batch");
    std::vector<std::string> args = {"convert", "-j", "3", "-o", dir + "/out"};
    for (int i = 0; i < 5; ++i) {
        const std::string input = dir + "/s" + std::to_string(i) + ".xwd";
        writeFile(input, readFile(kSample));
        args.push_back(input);
    }
    writeFile(dir + "/junk.xwd", "junk");
    args.push_back(dir + "/junk.xwd");
    const KuvetRun run = runKuvet(args);
    // The bad file turns the exit code to 1, yet the five good ones must still be written; the
    // listing below also shows that junk.xwd leaves no output.
    EXPECT_EQ(run.exitCode, 1) << "one file failed";
    EXPECT_NE(run.err.find(dir + "/junk.xwd"), std::string::npos) << run.err;
    // The reference goes beside the out folder, not into it, so that it does not appear in the
    // listing.
    ASSERT_EQ(runKuvet({"convert", kSample, dir + "/single.png"}).exitCode, 0);
    const std::string single = readFile(dir + "/single.png");
    EXPECT_EQ(listDirectory(dir + "/out"),
              (std::vector<std::string>{"s0.png", "s1.png", "s2.png", "s3.png", "s4.png"}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(readFile(dir + "/out/s" + std::to_string(i) + ".png"), single) << i;
}

// Pictures of several chunks converted at once share the driver's
// compressing threads; each file is the one its picture makes alone on one.
TEST(KuvetEndToEnd, BatchPicturesSharingTheThreadsAreTheBytesOfEachAlone) {
    const std::string dir = freshDirectory("e2e-batch-pool");
    std::vector<uint8_t> tiles(size_t{800} * 600 * 4);
    // The pattern repeats every 1212 bytes, so unlike noise it can be compressed. A row is 3200
    // bytes, and 3200 % 1212 is 776, so each row starts 776 bytes further into the pattern than
    // the one above.
    for (size_t at = 0; at < tiles.size(); ++at)
        tiles[at] = static_cast<uint8_t>((at % 1212) * 2654435761u >> 13);
    const std::vector<std::string> dumps = {noisyTrueColorDump(700, 500), dumpOf(800, 600, tiles),
                                            noisyPaletteDump(900, 700)};
    std::vector<std::string> inputs;
    for (size_t i = 0; i < dumps.size(); ++i) {
        inputs.push_back(dir + "/p" + std::to_string(i) + ".xwd");
        writeFile(inputs.back(), dumps[i]);
    }
    // The two batches differ in effort as well as in -j, so each needs its own set of reference
    // files.
    for (const std::vector<std::string> &batch :
         {std::vector<std::string>{"convert", "-o", dir + "/default"},
          std::vector<std::string>{"convert", "-j", "2", "--format", "png:effort=7", "-o",
                                   dir + "/j2"}}) {
        std::vector<std::string> args = batch;
        args.insert(args.end(), inputs.begin(), inputs.end());
        const KuvetRun run = runKuvet(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    // References are made one picture at a time with threads=1, at the default effort and at
    // effort 7. The name starts with a slash, which substr(1) removes: "/p0.png" gives
    // "/e7-p0.png".
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string name = "/p" + std::to_string(i) + ".png";
        ASSERT_EQ(
            runKuvet({"convert", "--format", "png:threads=1", inputs[i], dir + name}).exitCode, 0);
        ASSERT_EQ(runKuvet({"convert", "--format", "png:effort=7,threads=1", inputs[i],
                            dir + "/e7-" + name.substr(1)})
                      .exitCode,
                  0);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole pictures; the name
        // says which one differs.
        EXPECT_TRUE(readFile(dir + "/default" + name) == readFile(dir + name)) << name;
        EXPECT_TRUE(readFile(dir + "/j2" + name) == readFile(dir + "/e7-" + name.substr(1)))
            << name;
    }
}

TEST(KuvetEndToEnd, InfoAsTextAndJson) {
    const KuvetRun text = runKuvet({"info", kSample});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, kSample + ": 320 x 200, depth 24, TrueColor, ZPixmap\n");

    const KuvetRun json = runKuvet({"info", "--json", kSample, "/nonexistent/x.xwd"});
    // One unreadable file makes the exit code 1, but the sample's entry must still be listed, and
    // the failure is reported within the JSON.
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_NE(json.out.find("\"width\": 320, \"height\": 200, \"depth\": 24, \"visual_class\": 4, "
                            "\"class\": \"TrueColor\", \"pixmap_format\": 2, \"format\": "
                            "\"ZPixmap\"}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"file\": \"/nonexistent/x.xwd\", \"status\": 7, \"error\": "
                            "\"cannot read /nonexistent/x.xwd: No such file or directory\""),
              std::string::npos)
        << json.out;

    const KuvetRun piped = runKuvet({"info", "-"}, readFile(kSample));
    EXPECT_EQ(piped.out, "-: 320 x 200, depth 24, TrueColor, ZPixmap\n");
}

// File names are the user's and may hold any byte: both JSON listings
// escape them the same way, so a backslash, a quote, a tab or a byte that
// is not UTF-8 in a name still gives valid JSON, and UTF-8 passes as it is.
TEST(KuvetEndToEnd, JsonListingsEscapeTheFileName) {
    const std::string dir = freshDirectory("e2e-json-names");
    const std::string name = dir + "/a\\b\t\"c\xC3\xA9\xFF\xC3";
    const std::string escaped = dir + "/a\\\\b\\u0009\\\"c\xC3\xA9\\ufffd\\ufffd";
    ASSERT_EQ(mkdir((dir + "/tree").c_str(), 0755), 0);
    writeFile(dir + "/tree/Stream", "bytes");
    const KuvetRun pack = runKuvet({"cfb", "pack", dir + "/tree", name + ".cfb"});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    writeFile(name + ".xwd", readFile(kSample));

    const KuvetRun ls = runKuvet({"cfb", "ls", "--json", name + ".cfb"});
    EXPECT_EQ(ls.exitCode, 0) << ls.err;
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(ls.out.rfind("{\"file\": \"" + escaped + ".cfb\", \"entries\": [", 0), 0u) << ls.out;
    const KuvetRun info = runKuvet({"info", "--json", name + ".xwd"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("{\"file\": \"" + escaped + ".xwd\", \"width\": 320"),
              std::string::npos)
        << info.out;
}

TEST(KuvetEndToEnd, StrictLeavesTheExtendedFormatsOff) {
    const std::string direct =
        KUVET_SHARED_DIR "/corpus/xwd/cases/netpbm_ppm_direct_auto_33x17.xwd";
    if (access(direct.c_str(), R_OK) != 0)
        GTEST_SKIP() << "the shared corpus is not beside this checkout";
    const std::string dir = freshDirectory("e2e-strict");
    const KuvetRun strict = runKuvet({"convert", "--strict", direct, dir + "/out.png"});
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_EQ(strict.err, "kuvet: " + direct +
                              " is an XWD file that --strict leaves unread: DirectColor (visual "
                              "class 5) is read only with the extended formats option\n")
        << "the one reason that applies";
    // Must be checked before the next run, which writes out.png into the same folder.
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{});
    // The same file converts without --strict, so the refusal above comes from the option and not
    // from a damaged input.
    const KuvetRun extended = runKuvet({"convert", direct, dir + "/out.png"});
    EXPECT_EQ(extended.exitCode, 0) << extended.err;
}

} // namespace
