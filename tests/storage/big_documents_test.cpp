// Documents past 2 GiB and streams past 4 GiB: libgsf's 3 GiB documents
// read by kuvet cfb ls and unpack with the bytes `gsf cat` gives, and a
// sparse version-4 document with a 5 GiB stream read at its start, middle
// and end.  The big files are removed after each test.  The version-4 gsf
// document (some 3 GiB more to write) and cfb cat of the whole 5 GiB stream
// run only with KUVET_BIG_TESTS=1.
#include "cli/run_kuvet.h"
#include "storage/containers.h"

#include <kuvet/status.h>
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Removes a test's folder however the test ends.
struct Scratch {
    std::string dir;
    explicit Scratch(const std::string &name) : dir(freshDirectory(name)) {}
    ~Scratch() {
        // The overload with an error code does not throw when something cannot be removed; an
        // exception leaving a destructor would end the whole test program. A failed ASSERT returns
        // from the test body, so this runs then too.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// The redirection is appended to the text, so it silences only the last command of `check`; pass a
// single simple command.
bool have(const std::string &check) {
    return runProgram({"/bin/sh", "-c", check + " >/dev/null 2>&1"}).exitCode == 0;
}

// Only the exact value 1 turns the big tests on; unset, "0" or "yes" leave them off.
bool bigTestsWanted() {
    const char *value = std::getenv("KUVET_BIG_TESTS");
    return value != nullptr && std::string(value) == "1";
}

// Folds the outcome into one string: standard output on success, otherwise "exit N: " and the
// error text. Comparing with "" therefore checks both that the command succeeded and that it
// printed nothing, and a failure shows its own message. For a pipeline the exit code is that of
// its last command.
std::string shell(const std::string &command) {
    const KuvetRun r = runProgram({"/bin/sh", "-c", command});
    return r.exitCode == 0 ? r.out : "exit " + std::to_string(r.exitCode) + ": " + r.err;
}

// 5368709120, above 2^32; cut to 32 bits it would read as 1073741824. The shift is done in 64 bits
// because 5 << 30 does not fit an int.
constexpr uint64_t k5GiB = uint64_t{5} << 30;

// The 16 marker bytes make_big_v4_document.py puts at an offset.
std::string marker(uint8_t base) {
    std::string out;
    // marker(0x10) gives the bytes 0x10 to 0x1F. With the bases used here, 0x10, 0x40 and 0x70, no
    // byte is zero, so a marker also survives as a C string.
    for (int i = 0; i < 16; ++i)
        out.push_back(static_cast<char>(base + i));
    return out;
}

TEST(BigDocuments, AVersion4StreamPast4GiBReadsAtItsStartMiddleAndEnd) {
    Scratch scratch("big-v4-stream");
    const std::string file = scratch.dir + "/big.cfb";
    ASSERT_EQ(shell("/usr/bin/python3 " KUVET_SOURCE_DIR
                    "/tests/storage/make_big_v4_document.py '" +
                    file + "' " + std::to_string(k5GiB)),
              "");
    const uintptr_t container = qelOpen(file.c_str(), nullptr, QEL_MODE_READ);
    ASSERT_NE(container, 0u);
    const uintptr_t root = qelOpenStorageV4(container, "Root Entry");
    ASSERT_NE(root, 0u);
    // Opened by its number in the directory: entry 0 of a compound file is the root, so 1 is the
    // first entry after it.
    const uintptr_t stream = qelOpenEntry64(root, 1, QEL_STGTY_STREAM);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(qelStreamSize64(stream), static_cast<int64_t>(k5GiB));
    const struct {
        uint64_t at;
        // The middle, 2684354560, lies past 2^31 but below 2^32, and the last place, 5368709104,
        // past both, so a signed and an unsigned 32-bit offset would each go wrong at one of them.
        uint8_t base;
    } places[] = {{0, 0x10}, {k5GiB / 2, 0x40}, {k5GiB - 16, 0x70}};
    for (const auto &p : places) {
        SCOPED_TRACE(p.at);
        ASSERT_EQ(qelSeekStream64(stream, static_cast<int64_t>(p.at), QEL_SEEK_SET),
                  static_cast<int64_t>(p.at));
        std::string got(17, '\0');
        // Asks for one byte more than the marker. At the start and middle there is a 17th byte; at
        // the last place 16 bytes reach exactly the end of the stream, so the read must come back
        // short with 16.
        EXPECT_EQ(qelRead(stream, got.data(), 17), p.at + 16 < k5GiB ? 17 : 16);
        EXPECT_EQ(got.substr(0, 16), marker(p.base));
    }
    qelCloseStream(stream);
    // The interface's calls stop at 2^31 - 1 and say why.
    const uintptr_t limited = qelOpenStream(root, "Big");
    ASSERT_NE(limited, 0u);
    // The end as this call sees it is 2147483647, which is 3221225473 bytes before the real one.
    // The read that follows gives 0 bytes although the stream has data there.
    EXPECT_EQ(qelSeek(limited, 0, QEL_SEEK_END), 0x7FFFFFFF);
    char byte;
    EXPECT_EQ(qelRead(limited, &byte, 1), 0);
    KUVETREASON reason{};
    // Fetched before the closing calls, so that the reason seen is the one the read left.
    GetLastReason(&reason);
    EXPECT_NE(std::string(reason.szText).find("only its first 2147483647"), std::string::npos)
        << reason.szText;
    qelCloseStream(limited);
    EXPECT_EQ(qelCloseStorage(root), 0);
    qelClose(container);

    const KuvetRun ls = runKuvet({"cfb", "ls", file});
    EXPECT_EQ(ls.exitCode, 0) << ls.err;
    EXPECT_EQ(ls.out, "stream  5368709120  Big\n");
    if (bigTestsWanted()) { // reads all 5 GiB
        // tail keeps the captured output to 16 bytes. The pipeline's exit code is tail's, so a
        // failing cfb cat shows up here through wrong bytes.
        EXPECT_EQ(shell("kuvet_bin=" KUVET_BIN_DIR "/kuvet; $kuvet_bin cfb cat '" + file +
                        "' Big | tail -c 16"),
                  marker(0x70));
    }
    // A second opinion from an independent reader, left out where olefile is not installed.
    // DEFECT_POTENTIAL makes olefile raise on doubtful structures too, and not just on fatal ones;
    // the exception then turns the result into an "exit" text.
    if (have("/usr/bin/python3 -c 'import olefile'")) {
        EXPECT_EQ(
            shell("/usr/bin/python3 -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1], "
                  "raise_defects=olefile.DEFECT_POTENTIAL); print(o.get_size('Big'))\" '" +
                  file + "'"),
            std::to_string(k5GiB) + "\n");
    }
}

// A 3 GiB stream of zeros (a sparse file) with a marker at its end, and a
// small stream after it, written by libgsf.
class GsfPast2GiB : public ::testing::TestWithParam<int> {};

TEST_P(GsfPast2GiB, LsAndUnpackGiveTheBytesGsfCatGives) {
    const int version = GetParam();
    // The skips come before Scratch is made, so a skipped run creates no folder.
    if (!have("gsf --help"))
        GTEST_SKIP() << "gsf is not installed (libgsf-bin; scripts/setup.sh --test installs it)";
    if (version == 4 && !bigTestsWanted())
        GTEST_SKIP() << "writes 3 GiB more; runs with KUVET_BIG_TESTS=1";
    if (version == 4 &&
        !have("/usr/bin/python3 -c 'import gi; gi.require_version(\"Gsf\", \"1\")'"))
        GTEST_SKIP() << "libgsf's introspection data is not installed (gir1.2-gsf-1, python3-gi)";
    Scratch scratch("big-gsf-v" + std::to_string(version));
    const std::string in = scratch.dir + "/in", file = scratch.dir + "/doc.cfb";
    fs::create_directories(in);
    // The 3 GiB of zeros take almost no disk space, and the tail marker shows whether the far end
    // was reached. The small stream is random because misplaced sectors would go unnoticed among
    // zeros.
    ASSERT_EQ(shell("cd '" + in +
                    "' && truncate -s 3G big && printf TAIL-MARKER >> big && "
                    "head -c 100000 /dev/urandom > small"),
              "");
    // Version 3 comes from the gsf tool; version 4 goes through libgsf's own writer, which is
    // given 4096-byte sectors and 64-byte mini sectors. The quoted 'EOF' keeps the shell from
    // expanding the script, and copying in 16 MiB pieces keeps the big file out of memory.
    const std::string write =
        version == 3 ? "cd '" + in + "' && gsf createole '" + file + "' big small >/dev/null"
                     : "/usr/bin/python3 - '" + file + "' '" + in +
                           "' <<'EOF'\n"
                           "import sys, gi\n"
                           "gi.require_version('Gsf', '1')\n"
                           "from gi.repository import Gsf\n"
                           "ole = Gsf.OutfileMSOle.new_full(Gsf.OutputStdio.new(sys.argv[1]), "
                           "4096, 64)\n"
                           "for name in ('big', 'small'):\n"
                           "    s = ole.new_child(name, False)\n"
                           "    with open(sys.argv[2] + '/' + name, 'rb') as f:\n"
                           "        while True:\n"
                           "            piece = f.read(1 << 24)\n"
                           "            if not piece:\n"
                           "                break\n"
                           "            s.write(piece)\n"
                           "    s.close()\n"
                           "ole.close()\n"
                           "EOF";
    ASSERT_EQ(shell(write), "");
    EXPECT_GT(fs::file_size(file), uint64_t{3} << 30);
    // 3 GiB and the 11 bytes of TAIL-MARKER: 3221225483.
    const uint64_t bigSize = (uint64_t{3} << 30) + 11;

    const KuvetRun ls = runKuvet({"cfb", "ls", file});
    EXPECT_EQ(ls.exitCode, 0) << ls.err;
    // Sizes are right-aligned in ten columns: the big one fills them, while 100000 gets four more
    // spaces.
    EXPECT_EQ(ls.out, "stream  " + std::to_string(bigSize) + "  big\nstream      100000  small\n");

    const std::string out = scratch.dir + "/out";
    const KuvetRun unpack = runKuvet({"cfb", "unpack", file, out});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    fs::remove(in + "/big"); // room for what follows
    EXPECT_EQ(fs::file_size(out + "/big"), bigSize);
    // cmp reads the other side from the pipe, so no third copy of the big stream is written. It is
    // silent with exit code 0 only if contents and lengths agree.
    for (const char *name : {"big", "small"})
        EXPECT_EQ(shell("gsf cat '" + file + "' " + name + " | cmp - '" + out + "/" + name + "'"),
                  "")
            << name;
}

INSTANTIATE_TEST_SUITE_P(Versions, GsfPast2GiB, ::testing::Values(3, 4),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "Version" + std::to_string(info.param);
                         });

// A sparse file with the markers of make_big_v4_document.py at its start,
// middle and end.
void makeMarkedSparseFile(const std::string &path, uint64_t size) {
    // The ASSERT macros return from the function they stand in, hence the void result; after a
    // failure here the calling test still goes on.
    ASSERT_EQ(shell("truncate -s " + std::to_string(size) + " '" + path + "'"), "");
    // "r+b" updates the file in place; "wb" would cut the size just set back to 0.
    FILE *f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    for (const auto &[at, base] :
         {std::pair<uint64_t, uint8_t>{0, 0x10}, {size / 2, 0x40}, {size - 16, 0x70}}) {
        // Offsets here pass 2^31, so this relies on a long of 64 bits.
        std::fseek(f, static_cast<long>(at), SEEK_SET);
        std::fputs(marker(base).c_str(), f);
    }
    std::fclose(f);
}

// The markers of the root's stream `name` read back through qelOpenEntry64.
void expectMarkers(const std::string &file, const std::string &name, uint64_t size) {
    // qelOpenEntry64 takes an entry number and not a name, so the root is enumerated first to find
    // the number. The handles are closed from the inside out: stream, root, container.
    const uintptr_t container = qelOpen(file.c_str(), nullptr, QEL_MODE_READ);
    ASSERT_NE(container, 0u);
    const uintptr_t root = qelOpenStorageV4(container, "Root Entry");
    ASSERT_NE(root, 0u);
    struct Wanted {
        std::string name;
        uint32_t entry = 0;
    } wanted{name};
    // The callback is a plain function pointer, which a lambda with captures cannot become, so the
    // name sought and the entry found travel through the context pointer. If no name matches, the
    // entry stays 0, the root's own number.
    qelEnumStorageEntries(
        root,
        [](void *context, const QELENTRYINFO *e) -> int32_t {
            auto *w = static_cast<Wanted *>(context);
            if (std::string(e->name, e->nameLength) == w->name)
                w->entry = e->entry;
            return 0;
        },
        &wanted);
    const uintptr_t stream = qelOpenEntry64(root, wanted.entry, QEL_STGTY_STREAM);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(qelStreamSize64(stream), static_cast<int64_t>(size));
    for (const auto &[at, base] :
         {std::pair<uint64_t, uint8_t>{0, 0x10}, {size / 2, 0x40}, {size - 16, 0x70}}) {
        ASSERT_EQ(qelSeekStream64(stream, static_cast<int64_t>(at), QEL_SEEK_SET),
                  static_cast<int64_t>(at));
        std::string got(16, '\0');
        EXPECT_EQ(qelRead(stream, got.data(), 16), 16);
        EXPECT_EQ(got, marker(base)) << "at " << at;
    }
    qelCloseStream(stream);
    EXPECT_EQ(qelCloseStorage(root), 0);
    qelClose(container);
}

// cfb pack of a file past 2 GiB takes 4096-byte sectors by itself and
// writes a document past 2 GiB that olefile reads with the size packed and
// the bytes at the start, middle and end.  CI packs 2.25 GiB; with
// KUVET_BIG_TESTS=1 a 5 GiB file (a size above 4 GiB) too.
class PackPast2GiB : public ::testing::TestWithParam<uint64_t> {};

TEST_P(PackPast2GiB, TakesLargeSectorsAndReadsBackWhole) {
    const uint64_t size = GetParam();
    if (size > (uint64_t{4} << 30) && !bigTestsWanted())
        GTEST_SKIP() << "writes 5 GiB; runs with KUVET_BIG_TESTS=1";
    // The size in MiB, 2304 or 5120, gives each parameter its own folder.
    Scratch scratch("big-pack-" + std::to_string(size >> 20));
    const std::string in = scratch.dir + "/in", file = scratch.dir + "/out.cfb";
    fs::create_directories(in);
    makeMarkedSparseFile(in + "/big", size);
    ASSERT_EQ(shell("printf small > '" + in + "/small'"), "");
    // 512-byte sectors cannot hold it: refused before anything is written.
    const KuvetRun refused = runKuvet({"cfb", "pack", "--sector-size", "512", in, file});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("too much data for 512-byte sectors"), std::string::npos)
        << refused.err;
    // With no file left by the refusal, the document checked below can come only from the second
    // pack.
    EXPECT_FALSE(fs::exists(file));

    const KuvetRun pack = runKuvet({"cfb", "pack", in, file});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    fs::remove(in + "/big");
    // Six header bytes from offset 26, little-endian: major version 4, the byte order mark FFFE,
    // and the sector shift 0x000C, where 1 << 12 is 4096.
    EXPECT_EQ(shell("od -An -tx1 -j26 -N6 '" + file + "' | tr -d ' \\n'"), "0400feff0c00")
        << "version 4, 4096-byte sectors";
    const KuvetRun ls = runKuvet({"cfb", "ls", file});
    EXPECT_EQ(ls.out, "stream  " + std::to_string(size) + "  big\nstream           5  small\n");
    expectMarkers(file, "big", size);
    if (have("/usr/bin/python3 -c 'import olefile'")) {
        // The 5 bytes of small are below the format's 4096-byte cutoff, so reading them also takes
        // olefile through the mini stream and its MiniFAT.
        EXPECT_EQ(
            shell("/usr/bin/python3 -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1], "
                  "raise_defects=olefile.DEFECT_POTENTIAL); print(o.get_size('big'), "
                  "o.openstream('small').read().decode())\" '" +
                  file + "'"),
            std::to_string(size) + " small\n");
    }
}

// 9 << 28 is 2415919104, or 2.25 GiB: past 2^31 yet below the 4 GiB above which the test asks for
// KUVET_BIG_TESTS.
INSTANTIATE_TEST_SUITE_P(Sizes, PackPast2GiB,
                         ::testing::Values(uint64_t{9} << 28, uint64_t{5} << 30),
                         [](const ::testing::TestParamInfo<uint64_t> &info) {
                             // Whole MiB, because a test name may hold only letters, digits and
                             // underscores; "2.25GiB" would not do.
                             return std::to_string(info.param >> 20) + "MiB";
                         });

} // namespace
