// The library search and the loader, against real files and libraries.
#include "device/device_fixture.h"

#include <array>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {

using namespace kv::test;

// Declared as an array, not a pointer, so sizeof kName is 10: nine characters and the terminator.
// The tests rely on that when they size a buffer or copy the name whole.
constexpr char kName[] = "probe.flt";

// What one FindFilter call left behind: the buffer, which goes in holding a name and comes out
// holding a path if one was found and fits, and the return value, 1 for found and 0 for not found.
struct Search {
    std::array<char, 260> buffer{};
    int32_t found = 0;
    std::string text() const { return buffer.data(); }
};

// The size passed on is what FindFilter is told, not the real room, which is 260 bytes in every
// case. A test can therefore claim a smaller buffer, but must not claim a larger one. A name over
// 259 characters would be cut by snprintf before the search starts.
Search findFilter(const std::string &name, int16_t size = 260) {
    Search s;
    std::snprintf(s.buffer.data(), s.buffer.size(), "%s", name.c_str());
    s.found = FindFilter(s.buffer.data(), size);
    return s;
}

// The current directory for these tests is an empty folder, so only the
// directories a test names can hold the file.
class FilterSearch : public ::testing::Test {
  protected:
    TempDir dir;
    TempDir empty;
    // Must stay below empty, whose path it reads: members are built in declaration order and
    // destroyed in reverse, so the folder exists for as long as cwd does.
    ScopedCwd cwd{empty.path()};
};

TEST_F(FilterSearch, NameFoundAsGivenKeepsItsPlace) {
    writeFile(empty / kName, "x");
    const Search bare = findFilter(kName);
    EXPECT_EQ(bare.found, 1);
    // dlopen looks through the library directories for a name without a slash, so the "./" is what
    // ties the result to the file just found.
    EXPECT_EQ(bare.text(), std::string("./") + kName);

    writeFile(dir / kName, "x");
    const std::string absolute = (dir / kName).string();
    const Search abs = findFilter(absolute);
    EXPECT_EQ(abs.found, 1);
    EXPECT_EQ(abs.text(), absolute);

    // No room for the "./": the name is found and left as it was.
    const Search tight = findFilter(kName, sizeof kName + 1);
    // The size given is 10 + 1 = 11, while "./probe.flt" with its terminator needs 12, so the
    // prefix misses by a single byte.
    EXPECT_EQ(tight.found, 1);
    EXPECT_EQ(tight.text(), kName);
}

// The files are created from the lowest precedence to the highest and none is removed, so each new
// file has to displace the previous answer: b, then a, then lib, then the current directory.
TEST_F(FilterSearch, LibraryPathThenPathFirstHolderWins) {
    const fs::path lib = dir / "lib", a = dir / "a", b = dir / "b";
    const std::string path = a.string() + ":" + b.string();
    ScopedEnv ld("LD_LIBRARY_PATH", lib.c_str());
    ScopedEnv p("PATH", path.c_str());

    writeFile(b / kName, "x");
    EXPECT_EQ(findFilter(kName).text(), (b / kName).string());
    writeFile(a / kName, "x");
    EXPECT_EQ(findFilter(kName).text(), (a / kName).string());
    writeFile(lib / kName, "x");
    EXPECT_EQ(findFilter(kName).text(), (lib / kName).string());
    // The current directory comes before all of them.
    writeFile(empty / kName, "x");
    EXPECT_EQ(findFilter(kName).text(), std::string("./") + kName);
}

// Unset, the library path is /usr/lib: a file there beats the same name in
// the first PATH directory.
TEST_F(FilterSearch, UnsetLibraryPathMeansUsrLib) {
    std::string inUsrLib;
    std::error_code ec;
    // With the error code, a /usr/lib that cannot be opened gives an empty range instead of an
    // exception, and the test is then skipped. The access check matters because an unreadable file
    // would be passed over by the search.
    for (const auto &entry : fs::directory_iterator("/usr/lib", ec))
        if (entry.is_regular_file() && access(entry.path().c_str(), R_OK) == 0) {
            inUsrLib = entry.path().filename();
            break;
        }
    if (inUsrLib.empty())
        GTEST_SKIP() << "no readable regular file directly in /usr/lib";
    ScopedEnv ld("LD_LIBRARY_PATH", nullptr);
    ScopedEnv p("PATH", dir.path().c_str());
    // The same name now exists in both places, so the answer shows which directory was tried
    // first.
    writeFile(dir / inUsrLib, "x");
    EXPECT_EQ(findFilter(inUsrLib).text(), "/usr/lib/" + inUsrLib);

    const std::string path = (dir / "a").string() + ":" + (dir / "b").string();
    // PATH now has two entries and the file lies only in the second, so the search has to go on
    // past /usr/lib and past a.
    ScopedEnv p2("PATH", path.c_str());
    writeFile(dir / "b" / kName, "x");
    EXPECT_EQ(findFilter(kName).text(), (dir / "b" / kName).string());
}

// An empty entry would make "/" + name, so a name that exists below the
// root shows whether empty entries are skipped.
TEST_F(FilterSearch, EmptyEntriesAreSkipped) {
    const fs::path x = dir / "x";
    // If dir were /tmp/abc, this would be tmp/abc/probe.flt. It does not exist below the empty
    // current directory, so the search cannot stop at the name as given.
    const std::string relative = (dir / kName).relative_path().string(); // no leading '/'
    writeFile(dir / kName, "x");                                         // "/" + relative exists
    writeFile(x / relative, "x"); // and so does "/x/" + relative
    // The entries are empty, empty, x, empty. Two empty ones precede x, so a search that used them
    // would answer "/" + relative before it ever reached x.
    const std::string ldValue = "::" + x.string() + ":";
    ScopedEnv ld("LD_LIBRARY_PATH", ldValue.c_str());
    ScopedEnv p("PATH", "");
    const Search s = findFilter(relative);
    EXPECT_EQ(s.found, 1);
    EXPECT_EQ(s.text(), (x / relative).string());
}

TEST_F(FilterSearch, OnlyReadableRegularFilesCountAndLongPathsAreNotCut) {
    const fs::path fifo = dir / "fifo", folder = dir / "folder", real = dir / "real";
    // A directory whose candidate is about 240 bytes long.
    const fs::path longDir = dir / std::string(230 - dir.path().string().size(), 'd');
    fs::create_directories(fifo);
    // Opening a FIFO for reading normally blocks until a writer appears, so a search that tested
    // candidates by opening them could hang here.
    ASSERT_EQ(mkfifo((fifo / kName).c_str(), 0600), 0);
    fs::create_directories(folder / kName);
    writeFile(longDir / kName, "x");
    writeFile(real / kName, "x");
    // The usable folder comes last, so every other kind of candidate has to be turned down before
    // it is reached.
    const std::string path =
        fifo.string() + ":" + folder.string() + ":" + longDir.string() + ":" + real.string();
    ScopedEnv ld("LD_LIBRARY_PATH", path.c_str());
    ScopedEnv p("PATH", "/nonexistent");

    // The long candidate fits 260 bytes but not 120: it is passed over,
    // never cut short into another path.
    const auto longSize = static_cast<int16_t>((longDir / kName).string().size() + 1);
    // The folder path is 231 characters whatever the length of dir, "/probe.flt" adds 10 and the
    // terminator 1, which makes 242. The subtraction above is unsigned, so it needs a temporary
    // path of at most 230 characters.
    ASSERT_GT(longSize, 120);
    ASSERT_LE(longSize, 260);
    // An exact fit counts: the terminator takes the last of the 242 bytes.
    EXPECT_EQ(findFilter(kName, longSize).text(), (longDir / kName).string());
    EXPECT_EQ(findFilter(kName, 120).text(), (real / kName).string());

    // Only the candidate that is too long is left now. It counts as not found, and the caller
    // still has the bare name.
    fs::remove(real / kName);
    const Search none = findFilter(kName, 120);
    EXPECT_EQ(none.found, 0);
    EXPECT_EQ(none.text(), kName) << "buffer unchanged";
}

TEST_F(FilterSearch, MissingEverywhereLeavesTheBufferAlone) {
    ScopedEnv ld("LD_LIBRARY_PATH", dir.path().c_str());
    ScopedEnv p("PATH", dir.path().c_str());
    Search s;
    // The filler behind the name makes a write past the terminator visible too, since all 260
    // bytes are compared afterwards.
    std::memset(s.buffer.data(), '#', s.buffer.size());
    std::memcpy(s.buffer.data(), kName, sizeof kName);
    const std::array<char, 260> before = s.buffer;
    EXPECT_EQ(FindFilter(s.buffer.data(), 260), 0);
    EXPECT_EQ(s.buffer, before);
}

TEST(SearchPath, TokenizeAndWalk) {
    {
        ScopedEnv ld("LD_LIBRARY_PATH", nullptr);
        ScopedEnv p("PATH", nullptr);
        char *text = TokenizePath();
        ASSERT_NE(text, nullptr);
        // Each unset variable has its own default, /usr/lib and /bin, and "." is added as the last
        // entry.
        EXPECT_STREQ(text, "/usr/lib:/bin:.");
        FreePathMem(text);
    }
    ScopedEnv ld("LD_LIBRARY_PATH", "::/x:");
    ScopedEnv p("PATH", "/a:/b");
    char *text = TokenizePath();
    ASSERT_NE(text, nullptr);
    // The two values are joined with one more colon and nothing is tidied: "::/x:" + ":" + "/a:/b"
    // + ":.". Empty entries survive this step, so whoever walks the list has to skip them.
    EXPECT_STREQ(text, "::/x::/a:/b:.");
    // The text belongs to the caller and goes back through FreePathMem, once for each TokenizePath
    // call.
    FreePathMem(text);

    // Tokens lie one after another, each ended by a zero byte. The step goes past "ab" and its
    // terminator, 2 + 1 = 3 bytes. The function gets no length, so the caller has to know where
    // the block ends.
    const char block[] = "ab\0cd";
    EXPECT_EQ(NextPathToken(block), block + 3);
    EXPECT_STREQ(NextPathToken(block), "cd");
}

// ------------------------------------------------------------------ loader

std::string loaderMessage(const std::string &path, const std::string &reason) {
    return "(QEL) Shared Lib Error occurred while loading [" + path + "]: " + reason + "\n";
}

TEST(Loader, RefusedLibrariesAreReportedOnStandardError) {
    TempDir dir;
    const fs::path text = dir / "not-a-library.flt";
    writeFile(text, "plain text\n");
    for (const std::string &path : {text.string(), (dir / "missing.flt").string()}) {
        SCOPED_TRACE(path);
        // Clears any error left by earlier loads, so the text read below belongs to this dlopen.
        dlerror();
        void *probe = dlopen(path.c_str(), RTLD_LAZY);
        ASSERT_EQ(probe, nullptr);
        // Taken from the system rather than written out, because the wording differs between
        // platforms. It is copied into a string at once, since a later dl call may overwrite the
        // text.
        const std::string reason = dlerror();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(UnxLoadSharedLib(path.c_str()), nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, loaderMessage(path, reason));
        EXPECT_EQ(out, "") << "standard output may carry a picture";
    }
}

TEST(Loader, ExportTableLookupIsExactAndCaseSensitive) {
    TestDriver driver;
    driver.configure();
    LIBRECORD *lib = UnxLoadSharedLib(KUVET_TEST_DRIVER);
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(lib->hLib, nullptr);
    EXPECT_EQ(lib->nExports, 4);
    // The export table is filled by the library itself: loading calls its fltLoadPointers once,
    // and lookups then use only that table.
    EXPECT_EQ(driver.count("fltLoadPointers"), 1);
    EXPECT_NE(UnxGetProcAddr(lib, "C_OpenCGI"), nullptr);
    EXPECT_NE(UnxGetProcAddr(lib, "UnLoadGDSF"), nullptr);
    EXPECT_EQ(UnxGetProcAddr(lib, "c_opencgi"), nullptr);
    EXPECT_EQ(UnxGetProcAddr(lib, "C_OpenCG"), nullptr);
    EXPECT_EQ(UnxGetProcAddr(lib, "testdrv_log"), nullptr) << "no fallback to dlsym";
    EXPECT_EQ(UnxGetProcAddr(lib, nullptr), nullptr);
    EXPECT_EQ(UnxGetProcAddr(nullptr, "C_OpenCGI"), nullptr);
    // Loading also stored the path in the library's own name buffer.
    EXPECT_EQ(driver.dllName(), KUVET_TEST_DRIVER);
    UnxFreeSharedLib(lib);
    UnxFreeSharedLib(nullptr);
}

TEST(Loader, LibraryWithoutLoadPointersHasNoExports) {
    LIBRECORD *lib = UnxLoadSharedLib(KUVET_TEST_DRIVER_BARE);
    ASSERT_NE(lib, nullptr);
    // A library without the entry point still loads. Its table is simply empty, so lookups give
    // null instead of failing.
    EXPECT_EQ(lib->nExports, 0);
    EXPECT_EQ(lib->pExports, nullptr);
    EXPECT_EQ(UnxGetProcAddr(lib, "C_OpenCGI"), nullptr);
    UnxFreeSharedLib(lib);
    // Shows that freeing the record also unloads the library, not just the record's memory.
    EXPECT_FALSE(isLoaded(KUVET_TEST_DRIVER_BARE));
}

// Loading again from the same path must not write "szDLLName": with its
// page read-only, a write would fault.
TEST(Loader, SamePathDoesNotRewriteTheLibrarysName) {
    TestDriver driver;
    driver.configure();
    LIBRECORD *first = UnxLoadSharedLib(KUVET_TEST_DRIVER);
    ASSERT_NE(first, nullptr);
    char *name = static_cast<char *>(UnxGetProcAddr(first, "szDLLName"));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, KUVET_TEST_DRIVER);
    const long page = sysconf(_SC_PAGESIZE);
    // mprotect works on whole pages and needs an address at the start of one, so the test stops
    // here if the buffer is not aligned.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(name) % static_cast<uintptr_t>(page), 0u);
    ASSERT_EQ(mprotect(name, static_cast<size_t>(page), PROT_READ), 0);
    LIBRECORD *second = UnxLoadSharedLib(KUVET_TEST_DRIVER);
    // Write access is restored before the result is checked; otherwise a failed assertion would
    // leave the page read-only for later tests.
    ASSERT_EQ(mprotect(name, static_cast<size_t>(page), PROT_READ | PROT_WRITE), 0);
    ASSERT_NE(second, nullptr);
    UnxFreeSharedLib(second);

    // A different path is written.
    std::strcpy(name, "elsewhere");
    // The library is still mapped, so this load meets the same buffer, now holding another text,
    // and has to put the path back.
    LIBRECORD *third = UnxLoadSharedLib(KUVET_TEST_DRIVER);
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(name, KUVET_TEST_DRIVER);
    UnxFreeSharedLib(third);
    // Freed last: while first is open the library stays mapped, and name points into it.
    UnxFreeSharedLib(first);
}

TEST(Loader, PathLongerThanTheNameBufferIsRefused) {
    TempDir dir;
    fs::path deep = dir.path();
    // Each pass adds a slash and 50 characters. The depth comes from many short components because
    // file systems commonly limit a single name to 255 bytes.
    while (deep.string().size() < 300)
        deep /= std::string(50, 'n');
    const fs::path copy = deep / "vordel.flt";
    copyFile(KUVET_TEST_DRIVER, copy);
    {
        TestDriver driver(copy);
        driver.configure();
        testing::internal::CaptureStderr();
        // The name buffer takes 259 bytes and a terminator. A longer path is refused, not cut, and
        // the library that was already opened has to be closed again.
        EXPECT_EQ(UnxLoadSharedLib(copy.c_str()), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  loaderMessage(copy, "path longer than 259 bytes"));
        EXPECT_EQ(driver.dllName(), "") << "nothing written";

        // A library that exports no name buffer loads from there.
        TESTDRIVERCONFIG config{};
        // The limit comes from the name buffer alone, so without that export the same path is
        // accepted.
        config.faults = TESTDRV_NO_DLLNAME;
        driver.configure(config);
        LIBRECORD *lib = UnxLoadSharedLib(copy.c_str());
        ASSERT_NE(lib, nullptr);
        UnxFreeSharedLib(lib);
    }
    // Checked after the block, when driver has been destroyed, so that only a load left open by
    // the loader could still show.
    EXPECT_FALSE(isLoaded(copy)) << "the refused load was undone";
}

} // namespace
