// What a user meets at the command line: each case is a command, the exit
// status it must end with and the words it must say.  2 is for usage errors
// only (then nothing runs and standard output stays empty), 1 for a file that
// could not be done, with the system's reason when a system call failed.
#include "run_kuvet.h"
#include "xwd/xwd_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path is fixed at build time, so the tests find the sample from any working directory.
const std::string kSample = KUVET_SOURCE_DIR "/samples/screen.xwd";

// The files the cases name, in a fresh folder: '@' in a case stands for it.
std::string makeFixture() {
    // Each file has its cases: screen.xwd is a dump that converts, afile stands where a folder is
    // expected, folder where a file is, and big.txt is text posing as a dump.
    const std::string dir = freshDirectory("cases");
    writeFile(dir + "/screen.xwd", readFile(kSample));
    writeFile(dir + "/afile", "a plain file\n");
    mkdir((dir + "/folder").c_str(), 0777);
    std::string numbers; // what `seq 1 2000` prints
    for (int i = 1; i <= 2000; ++i)
        numbers += std::to_string(i) + "\n";
    // The start of this text fixes the number the cases expect. An XWD header is read as
    // big-endian 32-bit words with file_version second, so bytes 4 to 7, "3\n4\n", are 33 0A 34 0A
    // in hex, which is 856306698. Changing the first lines of the text changes that message.
    writeFile(dir + "/big.txt", numbers);
    // 16-bit TrueColor (5-6-5), which only the extended formats read.
    kv::xwd::XWDHEADER h = kv::test::TrueColorHeader(4, 2);
    h.pixmap_depth = h.bits_per_pixel = h.bitmap_unit = h.bitmap_pad = 16;
    // Four pixels of 2 bytes make a row of 8, and two rows make the 16 bytes of pixel data passed
    // to XwdFile below. The three numbers have to change together.
    h.bytes_per_line = 8;
    h.red_mask = 0xF800;
    h.green_mask = 0x07E0;
    h.blue_mask = 0x001F;
    const std::vector<uint8_t> d16 = kv::test::XwdFile(h, std::vector<uint8_t>(16, 0x5A));
    writeFile(dir + "/d16.xwd", std::string(d16.begin(), d16.end()));
    mkdir((dir + "/tree").c_str(), 0777);
    // The capitals matter: a case later asks for /sub/inner and must get the bytes of Sub/Inner,
    // while unpacking must give the names back as written here.
    mkdir((dir + "/tree/Sub").c_str(), 0777);
    writeFile(dir + "/tree/Workbook", "hello");
    writeFile(dir + "/tree/Sub/Inner", "inner bytes");
    // The document is packed by kuvet itself, so if pack breaks, the cfb cases that read doc.cfb
    // fail along with it. EXPECT is used because an ASSERT cannot leave a function that returns a
    // value.
    const KuvetRun pack = runKuvet({"cfb", "pack", dir + "/tree", dir + "/doc.cfb"});
    EXPECT_EQ(pack.exitCode, 0) << pack.err;
    return dir;
}

// Replaces each '@' by the folder, in arguments and expected words alike, so a case can quote a
// full message although the folder is known only at run time. A case cannot hold a literal '@'.
std::string expand(const std::string &text, const std::string &dir) {
    std::string out;
    for (char c : text)
        out += c == '@' ? dir : std::string(1, c);
    return out;
}

struct Case {
    std::vector<std::string> args;
    // This also selects the checks made: 2 requires the usage hint and an empty standard output, 1
    // with no expected output requires it to be empty, and 0 requires an empty standard error.
    int exitCode;
    std::vector<std::string> err; // words standard error holds
    // For a command that succeeds, an empty text checks nothing, because a search for an empty
    // string succeeds at once. With exit status 1, a text here is for info --json, which reports
    // the error on standard output.
    std::string out = "";         // standard output holds it ("" : nothing, for failures)
    // Holds '@' like the other texts and is expanded before use; empty means that no path is
    // checked.
    std::string made = "";        // a path that exists afterwards
};

const Case kCases[] = {
    // An output format that cannot be told or is not known: usage errors
    // both, and both list what there is.
    {{"convert", "@/screen.xwd", "@/o.gif"},
     2,
     {"cannot tell the format from '@/o.gif'", ".png, .ppm, .pam or .trace",
      "png, ppm, pam or trace"}},
    {{"convert", "--format", "gif", "@/screen.xwd", "@/o.gif"},
     2,
     {"unknown format 'gif'", "png, ppm, pam or trace"}},
    {{"convert", "-o", "@/batch", "--format", "gif", "@/screen.xwd"}, 2, {"unknown format 'gif'"}},
    {{"convert", "--format", "png:level=12", "@/screen.xwd", "@/o.png"},
     2,
     {"png:level must be a whole number 0-9, not '12'"}},
    {{"convert", "--format=png:level=-1", "@/screen.xwd", "@/o.png"}, 2, {"0-9, not '-1'"}},
    {{"convert", "--format", "png:level", "@/screen.xwd", "@/o.png"}, 2, {"needs a value 0-9"}},
    {{"convert", "--format", "png:speed=1", "@/screen.xwd", "@/o.png"},
     2,
     {"png has no option 'speed'", "level=N"}},
    {{"convert", "--format", "ppm:level=1", "@/screen.xwd", "@/o.ppm"}, 2, {"takes no options"}},
    {{"convert", "--format", "memory", "@/screen.xwd", "@/o.png"},
     2,
     {"unknown format 'memory' for a file"}},
    {{"convert", "--force"}, 2, {"needs IN and OUT", "Try 'kuvet convert --help'."}},
    {{"info", "--yaml", "@/screen.xwd"}, 2, {"unknown option '--yaml'", "kuvet info --help"}},
    {{"cfb", "cat", "@/doc.cfb"}, 2, {"takes a FILE and a PATH", "kuvet cfb cat --help"}},
    {{"cfb", "ls", "@/doc.cfb", "@/doc.cfb"}, 2, {"takes one FILE", "kuvet cfb ls --help"}},
    {{"cfb", "unpack", "@/doc.cfb"}, 2, {"takes a FILE and a DIR"}},
    {{"cfb", "pack", "--bogus", "@/tree", "@/x.cfb"}, 2, {"unknown option '--bogus'"}},
    {{"cfb", "frob"}, 2, {"unknown cfb subcommand 'frob'", "kuvet cfb --help"}},
    {{"help", "frob"}, 2, {"no command 'frob'"}},

    // A file that cannot be done: 1, one sentence naming it, worded alike
    // in every command.
    {{"convert", "@/folder", "@/o.png"},
     1,
     {"kuvet: @/folder is a folder; convert reads files (for the dumps in it, name them: "
      "@/folder/*.xwd)\n"}},
    {{"convert", "@/missing.xwd", "@/o.png"},
     1,
     {"kuvet: cannot read @/missing.xwd: No such file or directory\n"}},
    {{"info", "@/missing.xwd"},
     1,
     {"kuvet: cannot read @/missing.xwd: No such file or directory\n"}},
    {{"info", "--json", "@/missing.xwd"},
     1,
     {},
     "\"error\": \"cannot read @/missing.xwd: No such file or directory\""},
    {{"info", "@/folder"}, 1, {"kuvet: @/folder is a folder\n"}},
    {{"cfb", "ls", "@/folder"}, 1, {"kuvet: @/folder is a folder\n"}},
    {{"cfb", "ls", "@/missing.cfb"},
     1,
     {"kuvet: cannot read @/missing.cfb: No such file or directory\n"}},
    {{"convert", "--format", "png", "@/screen.xwd", "/dev/full"},
     1,
     {"kuvet: cannot write /dev/full: No space left on device\n"}},
    {{"convert", "@/screen.xwd", "@/nowhere/o.png"},
     1,
     {"kuvet: cannot write @/nowhere/o.png: No such file or directory\n"}},
    {{"convert", "-o", "@/afile", "@/screen.xwd"}, 1, {"kuvet: @/afile is not a folder\n"}},
    {{"convert", "-o", "@/afile/under", "@/screen.xwd"}, 1, {"kuvet: @/afile is not a folder\n"}},
    {{"cfb", "unpack", "@/doc.cfb", "@/afile/under"}, 1, {"kuvet: @/afile is not a folder\n"}},
    {{"cfb", "pack", "/nonexistent", "@/x.cfb"},
     1,
     {"kuvet: cannot read /nonexistent: No such file or directory\n"}},
    {{"cfb", "pack", "@/afile", "@/x.cfb"}, 1, {"kuvet: @/afile is not a folder\n"}},

    // The library's reason, not a guess: what `seq 1 2000` writes is no XWD
    // file to info either, and --strict names the one fault that applies.
    {{"info", "@/big.txt"},
     1,
     {"kuvet: @/big.txt is not an XWD file kuvet reads: file_version 856306698 is not 7\n"}},
    {{"info", "--json", "@/big.txt", "@/d16.xwd"},
     1,
     {},
     "\"error\": \"@/big.txt is not an XWD file kuvet reads: file_version 856306698 is not 7\"}"},
    {{"info", "--json", "@/d16.xwd", "@/big.txt"},
     1,
     {},
     "\"width\": 4, \"height\": 2, \"depth\": 16, \"visual_class\": 4"},
    {{"convert", "@/big.txt", "@/o.png"},
     1,
     {"kuvet: @/big.txt is not an XWD file kuvet reads: file_version 856306698 is not 7\n"}},
    {{"convert", "--strict", "@/d16.xwd", "@/o.png"},
     1,
     {"kuvet: @/d16.xwd is an XWD file that --strict leaves unread: 16-bit pixels are read only "
      "with the extended formats option\n"}},
    {{"info", "--strict", "@/d16.xwd"},
     1,
     {"kuvet: @/d16.xwd is an XWD file that --strict leaves unread: 16-bit pixels are read only "
      "with the extended formats option\n"}},
    {{"convert", "-o", "@/folder", "@/tree"},
     1,
     {"kuvet: @/tree is a folder; convert reads files (for the dumps in it, name them: "
      "@/tree/*.xwd)\n"}},
    {{"cfb", "ls", "@/big.txt"},
     1,
     {"kuvet: @/big.txt is not a compound document: the file does not start with D0 CF 11 E0"}},

    // What works as people expect.
    {{"info", "@/d16.xwd"}, 0, {}, "@/d16.xwd: 4 x 2, depth 16, TrueColor, ZPixmap\n"},
    {{"convert", "@/d16.xwd", "@/d16.png"}, 0, {}, "", "@/d16.png"},
    {{"cfb", "cat", "@/doc.cfb", "/Workbook"}, 0, {}, "hello"},
    {{"cfb", "cat", "@/doc.cfb", "/sub/inner"}, 0, {}, "inner bytes"},
    {{"convert", "-o", "@/new/a/b", "@/screen.xwd"}, 0, {}, "", "@/new/a/b/screen.png"},
    {{"convert", "-o", "@/new/a/b/", "@/screen.xwd"}, 0, {}, "", "@/new/a/b/screen.png"},
    {{"cfb", "unpack", "@/doc.cfb", "@/unpacked/a/b"}, 0, {}, "", "@/unpacked/a/b/Sub/Inner"},
};

TEST(KuvetCommandLine, EachCaseEndsWithItsStatusAndSaysWhy) {
    // Made once for all cases, so a case that damaged an input would show in the later ones that
    // read it.
    const std::string dir = makeFixture();
    for (const Case &c : kCases) {
        std::vector<std::string> args;
        std::string shown;
        for (const std::string &a : c.args) {
            args.push_back(expand(a, dir));
            shown += a + " ";
        }
        // The trace shows the command as written in the table, with '@' unexpanded, which makes
        // the failing row easy to find.
        SCOPED_TRACE(shown);
        const KuvetRun run = runKuvet(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // Each piece must occur somewhere in standard error; their order is not checked. A piece
        // ending in a newline also pins the end of the sentence, so nothing may follow it on that
        // line.
        for (const std::string &words : c.err)
            EXPECT_NE(run.err.find(expand(words, dir)), std::string::npos) << run.err;
        if (c.exitCode == 2) {
            // The newline in front means that the hint starts a line of its own after the reason.
            EXPECT_NE(run.err.find("\nTry 'kuvet "), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        } else if (c.exitCode == 1 && c.out.empty()) {
            EXPECT_EQ(run.out, "");
        } else {
            // Reached by successes and by failures that report on standard output, such as info
            // --json with one bad file among good ones, where the good file's facts must still be
            // printed.
            EXPECT_NE(run.out.find(expand(c.out, dir)), std::string::npos) << run.out;
        }
        if (c.exitCode == 0) {
            EXPECT_EQ(run.err, "");
        }
        struct stat st;
        if (!c.made.empty()) {
            EXPECT_EQ(stat(expand(c.made, dir).c_str(), &st), 0) << c.made;
        }
    }
    // Seven of these names come from the fixture; d16.png, new and unpacked come from cases that
    // succeed. The outputs named by failing cases, such as o.png, x.cfb, batch and nowhere, must
    // be absent.
    EXPECT_EQ(listDirectory(dir),
              (std::vector<std::string>{"afile", "big.txt", "d16.png", "d16.xwd", "doc.cfb",
                                        "folder", "new", "screen.xwd", "tree", "unpacked"}))
        << "usage errors and failures leave nothing behind";
}

// The user running kuvet as someone who may not write OUT: root may write
// any file, so the test runs kuvet as nobody when it runs as root.
std::vector<std::string> asUnprivilegedUser() {
    // An empty prefix means that the current user will do, since file permissions already bind
    // anyone but root.
    if (geteuid() != 0)
        return {};
    // A marker for the callers, which skip their test on it. It cannot be mistaken for the empty
    // prefix, which means run as you are.
    if (access("/usr/bin/setpriv", X_OK) != 0)
        return {"none"};
    // setpriv changes user and group, drops the extra groups and then runs the command that
    // follows it, so these words go in front of kuvet's path. Groups kept from root could still
    // grant access.
    return {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
}

TEST(KuvetOutputs, AnOutputTheUserMayNotWriteIsRefusedUnlessForced) {
    const std::vector<std::string> prefix = asUnprivilegedUser();
    if (prefix == std::vector<std::string>{"none"})
        GTEST_SKIP() << "running as root without setpriv: no user to try it as";
    const std::string dir = freshDirectory("read-only-out");
    chmod(dir.c_str(), 0777); // the user may make files beside OUT, not write OUT
    writeFile(dir + "/in.xwd", readFile(kSample));
    mkdir((dir + "/tree").c_str(), 0755);
    writeFile(dir + "/tree/Stream", "bytes");
    struct Output {
        // Both the lookup of the output's path and the place where --force is inserted count from
        // the end of this list, so IN and OUT must be its last two entries.
        std::vector<std::string> args; // the output last
    } outputs[] = {
        {{"convert", dir + "/in.xwd", dir + "/out.png"}},
        {{"cfb", "pack", dir + "/tree", dir + "/out.cfb"}},
    };
    for (const Output &o : outputs) {
        const std::string out = o.args.back();
        SCOPED_TRACE(out);
        writeFile(out, "precious");
        // The folder is writable, so a rename over OUT would succeed despite this mode. The
        // refusal therefore has to come from a check of OUT itself.
        chmod(out.c_str(), 0444);
        std::vector<std::string> command = prefix;
        command.push_back(KUVET_BIN_DIR "/kuvet");
        command.insert(command.end(), o.args.begin(), o.args.end());
        const KuvetRun refused = runProgram(command);
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        // Compared whole, so a second message or a different wording from either command fails the
        // test.
        EXPECT_EQ(refused.err, "kuvet: cannot write " + out + ": Permission denied\n");
        EXPECT_EQ(readFile(out), "precious");

        // Two from the end is just before IN and OUT, which keeps the option behind the command
        // words: convert --force IN OUT, and cfb pack --force DIR OUT.
        command.insert(command.end() - 2, "--force");
        const KuvetRun forced = runProgram(command);
        EXPECT_EQ(forced.exitCode, 0) << forced.err;
        EXPECT_NE(readFile(out), "precious");
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        // Forcing replaces the content but must leave the file as read-only as it was, not with
        // the mode of a newly made file.
        EXPECT_EQ(st.st_mode & 0777, 0444u) << "the mode is kept";
    }
    EXPECT_EQ(listDirectory(dir),
              (std::vector<std::string>{"in.xwd", "out.cfb", "out.png", "tree"}));
}

TEST(KuvetOutputs, AnInputTheUserMayNotReadIsWordedAlikeInEveryCommand) {
    const std::vector<std::string> prefix = asUnprivilegedUser();
    if (prefix == std::vector<std::string>{"none"})
        GTEST_SKIP() << "running as root without setpriv: no user to try it as";
    const std::string dir = freshDirectory("unreadable-in");
    // Anyone may create files here, so a convert that went on after failing to read could leave an
    // out.png, and the listing at the end would show it.
    chmod(dir.c_str(), 0777);
    const std::string in = dir + "/in.xwd";
    writeFile(in, readFile(kSample));
    // Taken away after the content is written, since the test itself may be running as an ordinary
    // user and could not open the file afterwards.
    chmod(in.c_str(), 0);
    // One command for each way in: convert, info and the cfb family. The file is a valid dump and
    // no compound document, but cfb ls must report the denied read, not the wrong format.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"convert", in, dir + "/out.png"},
          {"info", in},
          {"cfb", "ls", in}}) {
        std::vector<std::string> command = prefix;
        command.push_back(KUVET_BIN_DIR "/kuvet");
        command.insert(command.end(), args.begin(), args.end());
        const KuvetRun run = runProgram(command);
        EXPECT_EQ(run.exitCode, 1) << args[0];
        // The expected line holds no command name, so the same text has to come from all three.
        EXPECT_EQ(run.err, "kuvet: cannot read " + in + ": Permission denied\n") << args[0];
    }
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"in.xwd"});
}

} // namespace
