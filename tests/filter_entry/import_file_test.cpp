// ImportFile and SetInterpretStructure: what reaches the filter context,
// and the calls refused before any import runs.
#include "loaded_filter.h"

#include <vector>

namespace {

// Runs ImportFile with inputs that end in a nonzero status, so what the tests examine is the
// filter context inside the setup block and not an output file. An accepted call fills the context
// before it fails. A refused call leaves the block's earlier contents alone: an unusable setup
// gives -7 and no report, and a text that is too long gives 7 or 14 and one report to the host. A
// nonzero status alone therefore does not show which of these happened; the context and the log
// do.
constexpr const char *kMissing = "/nonexistent/kuvet-import-file-test.xwd";

class ImportFile : public SetupFixture {
  protected:
    // The length comes from GlobalSize because some tests pass blocks smaller than a SETUPBLOCK,
    // and reading a fixed size would run past their end.
    std::vector<uint8_t> snapshot(uintptr_t handle) {
        const auto *bytes = static_cast<const uint8_t *>(lock(handle));
        return {bytes, bytes + symbol<uint32_t(uintptr_t)>("GlobalSize")(handle)};
    }
};

TEST_F(ImportFile, FillsTheContextFromItsArgumentsAndTheInterpretStructure) {
    FILTERCONTEXT &c = context();
    c.pDriver = reinterpret_cast<struct tagDRIVERRECORD *>(&log); // stale values are reset
    c.nPercent = 55;
    c.dwInterpretFlags = 9;
    c.dwImportFlags = 3;
    c.nProgressTo = 7;
    interpret.dwDeviceParam = 77;
    interpret.lpszHostText1 = "one";
    interpret.lpszHostText2 = "two";
    interpret.lpszHostText3 = "three";
    // Taken after the stale values are planted and before the import, so the later comparison
    // covers only what the call itself did.
    const std::vector<uint8_t> before = snapshot(setup);

    EXPECT_NE(host.ImportFile(0, "png", "/tmp/out.png", kMissing, &interpret), 0);

    EXPECT_STREQ(c.szOpenArg2, "png");
    EXPECT_STREQ(c.szOpenArg1, "/tmp/out.png");
    EXPECT_STREQ(c.szFileName, kMissing);
    EXPECT_STREQ(c.szHostText1, "one");
    EXPECT_STREQ(c.szHostText2, "two");
    EXPECT_STREQ(c.szHostText3, "three");
    EXPECT_EQ(c.nProgressFrom, 0);
    EXPECT_EQ(c.nProgressTo, 100);
    EXPECT_EQ(c.dwImportFlags, 0u);
    EXPECT_EQ(c.dwInterpretFlags, 0u);
    EXPECT_EQ(c.nPercent, 0);
    EXPECT_EQ(c.pDriver, nullptr);
    EXPECT_EQ(c.pHostStatus, &status);
    EXPECT_EQ(c.dwDeviceParam, 77);
    EXPECT_EQ(c.pInterpret, &interpret);
    // The settings and the options are not the import's to change.
    const std::vector<uint8_t> after = snapshot(setup);
    // Offsets within FILTERCONTEXT are used here as offsets into the whole block, which is right
    // only while the context is the block's first member.
    for (size_t i = offsetof(FILTERCONTEXT, szSettingsText1);
         i < offsetof(FILTERCONTEXT, pHostStatus); ++i)
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
    for (size_t i = offsetof(SETUPBLOCK, options); i < sizeof(SETUPBLOCK); ++i)
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
    EXPECT_EQ(c.dwSignature, KUVET_SETUP_SIGNATURE);
    EXPECT_STREQ(c.szSettingsName, "kuvet.0");
}

TEST_F(ImportFile, HostTextsPersistWhenAbsentAndAreCutTo143Characters) {
    const std::string longText(300, 'h');
    interpret.lpszHostText1 = "first";
    // Of the 300 characters 143 are kept, which with the terminator makes 144 bytes. Host texts
    // are cut like this, while a path, output or format text of 144 characters is refused.
    interpret.lpszHostText2 = longText.c_str();
    EXPECT_NE(host.ImportFile(0, "png", "out.png", kMissing, &interpret), 0);
    EXPECT_STREQ(context().szHostText1, "first");
    EXPECT_EQ(std::string(context().szHostText2), longText.substr(0, 143));
    EXPECT_STREQ(context().szHostText3, "");

    // A null host text means "not given" and leaves the earlier text in place, so the second text
    // must still be the 143 characters of the first call.
    interpret.lpszHostText1 = nullptr;
    interpret.lpszHostText2 = nullptr;
    interpret.lpszHostText3 = "third";
    EXPECT_NE(host.ImportFile(0, "png", "out.png", kMissing, &interpret), 0);
    EXPECT_STREQ(context().szHostText1, "first") << "kept from the earlier import";
    EXPECT_EQ(std::string(context().szHostText2), longText.substr(0, 143));
    EXPECT_STREQ(context().szHostText3, "third");
}

TEST_F(ImportFile, NullTextsAreEmpty) {
    std::strcpy(context().szFileName, "earlier");
    // Null means something else for these arguments than for the host texts: the field is emptied,
    // and the path left by an earlier import must not survive.
    EXPECT_NE(host.ImportFile(0, nullptr, nullptr, nullptr, &interpret), 0);
    EXPECT_STREQ(context().szFileName, "");
    EXPECT_STREQ(context().szOpenArg1, "");
    EXPECT_STREQ(context().szOpenArg2, "");
}

TEST_F(ImportFile, UnusableSetupsReturnMinusSevenAndChangeNothing) {
    const uintptr_t foreign = alloc(sizeof(SETUPBLOCK));
    // The fill makes the first word 0x33333333, so this block has the full size but no signature;
    // the small block below has the signature but not the size. Each one fails a single condition.
    std::memset(lock(foreign), 0x33, sizeof(SETUPBLOCK));
    const uintptr_t small = alloc(16);
    *static_cast<uint32_t *>(lock(small)) = KUVET_SETUP_SIGNATURE;
    struct Case {
        const char *what;
        uintptr_t handle;
    };
    const Case cases[] = {{"handle 0", 0}, {"no signature", foreign}, {"too small", small}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The handle is replaced in a copy, so the fixture's own structure keeps pointing at its
        // usable setup.
        INTERPRETSTRUCT structure = interpret;
        structure.hSetup = c.handle;
        const std::vector<uint8_t> before =
            c.handle != 0 ? snapshot(c.handle) : std::vector<uint8_t>{};
        EXPECT_EQ(host.ImportFile(0, "png", "out.png", kMissing, &structure), -7);
        if (c.handle != 0) {
            EXPECT_EQ(snapshot(c.handle), before);
        }
    }
    EXPECT_EQ(host.ImportFile(0, "png", "out.png", kMissing, nullptr), -7);
    EXPECT_EQ(log.count, 0) << "nothing to report to without a filter context";
    release(foreign);
    release(small);
}

TEST_F(ImportFile, TextsThatDoNotFitAreRefusedNeverCut) {
    // The limit is tested on both sides: 143 characters plus the terminator take 144 bytes and
    // pass, and one character more is refused.
    const std::string fits(143, 'p'), tooLong(144, 'p'), farTooLong(5000, 'q');
    struct Case {
        const char *what;
        const char *openArg2, *openArg1, *path;
        int32_t status;
    };
    // An input path that is too long gives 7, an output or format text 14. When path and output
    // are both too long the path decides, so the last row expects 7.
    const Case cases[] = {
        {"path of 144 characters", "png", "out.png", tooLong.c_str(), 7},
        {"path of 5000 characters", "png", "out.png", farTooLong.c_str(), 7},
        {"output text too long", "png", tooLong.c_str(), kMissing, 14},
        {"format text too long", farTooLong.c_str(), "out.png", kMissing, 14},
        {"both: the input is named first", "png", tooLong.c_str(), tooLong.c_str(), 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::strcpy(context().szFileName, "earlier path");
        std::strcpy(context().szOpenArg1, "earlier output");
        std::strcpy(context().szOpenArg2, "earlier format");
        // Cleared for each row so that a count of 1 means exactly one report from this call, and
        // calls[0] belongs to it.
        log.count = 0;
        EXPECT_EQ(host.ImportFile(0, c.openArg2, c.openArg1, c.path, &interpret), c.status);
        EXPECT_STREQ(context().szFileName, "earlier path");
        EXPECT_STREQ(context().szOpenArg1, "earlier output");
        EXPECT_STREQ(context().szOpenArg2, "earlier format");
        ASSERT_EQ(log.count, 1) << "reported once to the host";
        const StatusCall &call = log.calls[0];
        EXPECT_EQ(call.kind, 3);
        EXPECT_EQ(call.code, c.status);
        EXPECT_EQ(call.p1, 0);
        EXPECT_EQ(call.p2, 0);
        EXPECT_EQ(call.p3, 0) << "severity class";
        ASSERT_TRUE(call.hasBlock);
        for (intptr_t word : call.words)
            EXPECT_EQ(word, 0);
    }

    // No status procedure: refused all the same, silently.
    status.pfnStatus = nullptr;
    log.count = 0;
    EXPECT_EQ(host.ImportFile(0, "png", "out.png", tooLong.c_str(), &interpret), 7);
    EXPECT_EQ(log.count, 0);

    // 143 characters still fit, terminator included.
    EXPECT_NE(host.ImportFile(0, fits.c_str(), fits.c_str(), fits.c_str(), &interpret), 0);
    EXPECT_EQ(std::string(context().szFileName), fits);
    EXPECT_EQ(std::string(context().szOpenArg1), fits);
    EXPECT_EQ(std::string(context().szOpenArg2), fits);
}

TEST_F(ImportFile, SetInterpretStructureIsExported) {
    auto set = symbol<void(FILTERCONTEXT *, INTERPRETSTRUCT *)>("SetInterpretStructure");
    FILTERCONTEXT c;
    // The fill gives each field a known value, so one the function leaves alone can be recognized:
    // nError, four bytes of 0x11, still reads 0x11111111 at the end.
    std::memset(&c, 0x11, sizeof c);
    std::strcpy(c.szHostText2, "kept");
    interpret.dwDeviceParam = -5;
    interpret.lpszHostText1 = "a";
    interpret.lpszHostText3 = "";
    set(&c, &interpret);
    EXPECT_EQ(c.pDriver, nullptr);
    EXPECT_EQ(c.nPercent, 0);
    EXPECT_EQ(c.dwInterpretFlags, 0u);
    EXPECT_EQ(c.pHostStatus, &status);
    EXPECT_EQ(c.dwDeviceParam, -5);
    EXPECT_EQ(c.pInterpret, &interpret);
    EXPECT_STREQ(c.szHostText1, "a");
    EXPECT_STREQ(c.szHostText2, "kept");
    EXPECT_STREQ(c.szHostText3, "");
    EXPECT_EQ(c.nError, 0x11111111) << "not an interpret field";
}

} // namespace
