// The export table, the exported data and the string table, reached the way
// a host reaches them.
#include "loaded_filter.h"

#include <dlfcn.h>

namespace {

using ExportTable = LoadedFilter;

// Looks at the library by the routes open to a host: the record table, symbol lookup, and data
// read through exported addresses. Records and symbols are matched by address, because a record
// and a symbol of the same name can be different functions. Exported data are read through a cast
// to the expected type, so a change of type or width in the library has to be repeated in the cast
// here.
TEST_F(ExportTable, EightRecordsInOrderEachLeadingToItsEntry) {
    struct Row {
        const char *name;
        uint16_t ordinal;
        const char *symbol; // the exported symbol the record stands for
    };
    // The row index is also the table index, so order is part of the check: record i has ordinal
    // 1001 + i, which gives 1005 for EscapeSetup at index 4.
    const Row rows[] = {
        {"ImportFile", 1001, "ImportFile"},
        {"CreateSetup", 1002, "xCreateSetup"},
        {"DestroySetup", 1003, "xDestroySetup"},
        {"EditSetup", 1004, "xEditSetup"},
        {"EscapeSetup", 1005, "xEscapeSetup"},
        {"QELGetFilterVersion", 1006, "xQELGetFilterVersion"},
        {"GetFileInfo", 1007, "GetFileInfo"},
        {"szDLLName", 1008, "import_szDLLName"},
    };
    ASSERT_EQ(host.record.nExports, 8);
    EXPECT_EQ(host.record.hLib, host.library) << "the caller's library handle stays";
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(rows[i].name);
        const EXPORTENTRY &entry = host.record.pExports[i];
        EXPECT_STREQ(entry.name, rows[i].name);
        EXPECT_EQ(entry.ordinal, rows[i].ordinal);
        EXPECT_EQ(entry.address, test_host_symbol(&host, rows[i].symbol));
    }
    EXPECT_NE(test_host_find(&host, "EscapeSetup")->address, test_host_symbol(&host, "EscapeSetup"))
        << "the symbol EscapeSetup is the generic escape, not the table's entry";
}

TEST_F(ExportTable, LookupIsExactAndCaseSensitive) {
    for (const char *name : {"importfile", "CreateSetu", "xCreateSetup", "", "szDLLName "})
        EXPECT_EQ(test_host_find(&host, name), nullptr) << '"' << name << '"';
    const EXPORTENTRY *version = test_host_find(&host, "QELGetFilterVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->ordinal, 1006);
    EXPECT_EQ(host.QELGetFilterVersion(), 0x07000007u);
    // The same number in decimal, 7 * 16777216 + 7 = 117440519, and a second call has to repeat
    // the first answer.
    EXPECT_EQ(host.QELGetFilterVersion(), 117440519u);
}

TEST_F(ExportTable, OnlyTheDocumentedEntriesAreSymbols) {
    // dlsym on a library handle searches its dependencies too, so a null result also means that
    // none of those defines the name.
    for (const char *tableOnly :
         {"CreateSetup", "DestroySetup", "EditSetup", "QELGetFilterVersion", "szDLLName"})
        EXPECT_EQ(dlsym(host.library, tableOnly), nullptr) << tableOnly;
}

TEST_F(ExportTable, LoaderRecordsTheLoadedPathInSzDLLName) {
    EXPECT_STREQ(host.szDLLName, KUVET_LIB_DIR "/libkuvet.so");
    // Equal addresses show that the host's pointer refers to the exported buffer and not to a copy
    // of the path.
    EXPECT_EQ(static_cast<void *>(host.szDLLName), test_host_symbol(&host, "import_szDLLName"));
}

TEST_F(ExportTable, ExportedDataHaveTheirInitialValues) {
    EXPECT_EQ(*static_cast<uintptr_t *>(test_host_symbol(&host, "hInst")), 0u);
    EXPECT_EQ(*static_cast<uintptr_t *>(test_host_symbol(&host, "hAppAnchorBlock")), 0u);
    EXPECT_EQ(*static_cast<uintptr_t *>(test_host_symbol(&host, "hDLLModule")), 0u);
    EXPECT_EQ(*static_cast<void **>(test_host_symbol(&host, "lpCommon")), nullptr);
    // This symbol is a pointer variable, so its address is dereferenced once to reach the text,
    // whereas import_szDLLName is the character buffer itself.
    EXPECT_STREQ(*static_cast<const char *const *>(test_host_symbol(&host, "szQE_Filter")),
                 "kuvet");
    EXPECT_EQ(*static_cast<const int16_t *>(test_host_symbol(&host, "QE_FilterVersion")), 1);
    EXPECT_EQ(*static_cast<const int32_t *>(test_host_symbol(&host, "FileType")), 1);
    EXPECT_EQ(*static_cast<const int32_t *>(test_host_symbol(&host, "nTitle")), 5110);
    EXPECT_EQ(*static_cast<const uint8_t *>(test_host_symbol(&host, "SmpConstData")), 0);
}

TEST_F(ExportTable, StringTableHasThirteenRecordsInSearchOrder) {
    // The record with id -1 stands last, and its text is what LoadString delivers for an id that
    // matches no record. The loop below counts to 13 by hand, so a new record needs a new row and
    // a new bound.
    const struct {
        int16_t id;
        const char *text;
    } expected[] = {{0, "~Defaults"},       {1, "~Mode"},
                    {2, "~Header"},         {3, "~Default Mode"},
                    {4, "Driver"},          {5, "ColorTableSource"},
                    {6, "DefaultFileSpec"}, {7, "Font"},
                    {8, "Color"},           {9, "FILE"},
                    {10, "PROFILE"},        {5110, "XWD Import"},
                    {-1, "Not Defined"}};
    const auto *table = static_cast<const STRINGENTRY *>(test_host_symbol(&host, "gStringTable"));
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(table[i].id, expected[i].id);
        EXPECT_STREQ(table[i].text, expected[i].text);
    }
}

TEST_F(ExportTable, LoadStringCopiesAtMostSizeBytesAndReturnsTheFullLength) {
    struct Case {
        int32_t id;
        int32_t size;
        int16_t result;
        const char *bytes; // what lands in the buffer
        size_t count;      // how many bytes of it (terminator included when copied)
    };
    // The result is the full text length however little was copied: id 9 with size 5 copies "FILE"
    // and its terminator, with size 4 only the four letters, and both return 4. An unknown id such
    // as 42 copies the fallback text but returns 0, while 0xFFFF and -1 match the last record in
    // 16 bits and return 11. Likewise 65536 + 9 keeps only 9 in its low 16 bits.
    const Case cases[] = {
        {5110, 144, 10, "XWD Import", 11},
        {0xFFFF, 144, 11, "Not Defined", 12},
        {-1, 144, 11, "Not Defined", 12},
        {42, 144, 0, "Not Defined", 12},
        {9, 144, 4, "FILE", 5},
        {9, 5, 4, "FILE", 5},
        {9, 4, 4, "FILE", 4}, // cut: no terminator
        {9, 1, 4, "F", 1},
        {9, 0, 4, "", 0},
        {9, -1, 4, "", 0}, // a negative size copies nothing
        {9, INT32_MIN, 4, "", 0},
        {65536 + 9, 144, 4, "FILE", 5}, // compared in 16 bits
        {42, 3, 0, "Not", 3},
        {0, 144, 9, "~Defaults", 10},
    };
    auto load = symbol<int16_t(uintptr_t, int32_t, char *, int32_t)>("LoadString");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " size " << c.size);
        char buffer[160];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(load(0, c.id, buffer, c.size), c.result);
        // A cut copy has no terminator, so the bytes are compared by count and not as a string.
        EXPECT_EQ(std::memcmp(buffer, c.bytes, c.count), 0);
        EXPECT_EQ(buffer[c.count], '#') << "nothing written past the copy";
    }
}

} // namespace
