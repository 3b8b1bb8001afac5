// GetFileInfo, iGetFileInfo and InfoPut: what lands in the host's record.
#include "xwd/xwd_fixture.h"

#include <kuvet/filter.h>
#include <kuvet/memory.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace kv::test {
namespace {

// Gives each test a small XWD file on disk and a guarded record to have filled in. The process id
// and the test's name are both in the path, so tests running side by side do not overwrite each
// other's file.
class FileInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        path = std::string(KUVET_TEST_WORK_DIR) + "/info-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".xwd";
        Write(XwdFile(PseudoColorHeader(640, 480), {}));
    }
    void TearDown() override { std::remove(path.c_str()); }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // bytes are on disk before the next library call opens the path.
    void Write(const std::vector<uint8_t> &bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // A record of `size` bytes inside a larger block filled with 0xAB.
    FILEINFO *Record(int32_t size) {
        // Every record shares this one block, so a new call wipes what an earlier record held. The
        // fill shows afterwards which bytes the library touched.
        std::memset(block, 0xAB, sizeof block);
        auto *record = reinterpret_cast<FILEINFO *>(block);
        record->lSize = size;
        return record;
    }
    std::string path;
    // Aligned for the doubles in FILEINFO, and longer than the largest size tried, 65, so that the
    // bytes just past a record can be inspected.
    alignas(8) uint8_t block[96];
};

TEST_F(FileInfo, StoresWidthHeightDepthAndTheirFlags) {
    FILEINFO *r = Record(60);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_OK);
    EXPECT_EQ(r->nWidth, 640);
    EXPECT_EQ(r->nHeight, 480);
    EXPECT_EQ(r->nDepth, 8);
    // One bit for each of the three stored values, 76 together.
    EXPECT_EQ(r->dwFlags, 4u | 8u | 64u);
    EXPECT_EQ(r->reserved1, 0u); // cleared from the second word to the end
    EXPECT_EQ(r->nItem5, 0);
    EXPECT_EQ(block[60], 0xAB); // nothing beyond the record
}

TEST_F(FileInfo, ASmallerRecordGetsWhatFits) {
    // The flags word starts at byte 56, so this record ends right before it. The call still
    // succeeds, since width, height and depth all fit.
    FILEINFO *r = Record(56);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_OK);
    EXPECT_EQ(r->nDepth, 8);
    EXPECT_EQ(block[56], 0xAB) << "no flags below 57 bytes";

    // Values are stored one after another and a failure does not undo the earlier ones: width and
    // height remain although the call reports that depth could not be stored.
    r = Record(40);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_INFO_VALUE);
    EXPECT_EQ(r->nWidth, 640);
    EXPECT_EQ(r->nHeight, 480);
    EXPECT_EQ(block[44], 0xAB) << "depth does not fit";
}

TEST_F(FileInfo, RecordSizesOutsideOneTo64AreRefused) {
    // Clearing comes before the upper limit is checked, so even a refused record of 65 bytes has
    // its bytes 4 to 64 set to zero.
    FILEINFO *r = Record(65);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_INFO_SIZE);
    EXPECT_EQ(block[4], 0);
    EXPECT_EQ(block[64], 0) << "the size the host declared is cleared";
    EXPECT_EQ(block[65], 0xAB);

    // Smaller than the 4-byte size word itself, so there is nothing after that word to clear.
    r = Record(3); // too small to clear: refused before anything is written
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_INFO_SIZE);
    EXPECT_EQ(block[4], 0xAB);
    r = Record(-1);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_INFO_SIZE);
}

TEST_F(FileInfo, TheHeaderIsReportedWithoutBeingChecked) {
    xwd::XWDHEADER h = PseudoColorHeader(7, 5);
    // The import accepts only version 7, and 16-bit pixels only with the extended formats.
    // GetFileInfo passes on the header's numbers regardless.
    h.file_version = 6;
    h.pixmap_depth = 16;
    Write(XwdFile(h, {}));
    FILEINFO *r = Record(64);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_OK);
    EXPECT_EQ(r->nWidth, 7);
    EXPECT_EQ(r->nDepth, 16);

    // A zero width is the exception, because the record cannot take it. The version is still 6
    // here, so the width alone turns success into failure.
    h.pixmap_width = 0;
    Write(XwdFile(h, {}));
    EXPECT_EQ(GetFileInfo(path.c_str(), Record(64), 0, nullptr), KUVET_STATUS_INFO_VALUE);
}

TEST_F(FileInfo, AFileWithoutAWholeHeaderIsUnreadable) {
    std::vector<uint8_t> bytes = XwdFile(PseudoColorHeader(640, 480), {});
    // One byte less than the 100-byte header.
    bytes.resize(99);
    Write(bytes);
    EXPECT_EQ(GetFileInfo(path.c_str(), Record(64), 0, nullptr), KUVET_STATUS_HEADER_UNREADABLE);
    EXPECT_EQ(GetFileInfo("/nonexistent/kuvet.xwd", Record(64), 0, nullptr),
              KUVET_STATUS_HEADER_UNREADABLE);
}

TEST_F(FileInfo, ReadsAMemoryHandleWhenThePathIsEmpty) {
    const std::vector<uint8_t> bytes = XwdFile(PseudoColorHeader(33, 17), {});
    // One byte more than the file, for the end marker. GHND memory is movable, so its address has
    // to come from GlobalLock.
    const uintptr_t handle = GlobalAlloc(GHND, static_cast<uint32_t>(bytes.size() + 1));
    auto *data = static_cast<uint8_t *>(GlobalLock(handle));
    std::memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = 0xFF; // end marker of the memory image
    GlobalUnlock(handle);
    FILEINFO *r = Record(64);
    // An empty path selects the handle. The call does not free it: the test passes it again below
    // and releases it itself.
    EXPECT_EQ(GetFileInfo("", r, static_cast<intptr_t>(handle), nullptr), KUVET_STATUS_OK);
    EXPECT_EQ(r->nWidth, 33);
    EXPECT_EQ(r->nHeight, 17);
    // A path wins over the handle.
    EXPECT_EQ(GetFileInfo(path.c_str(), r, static_cast<intptr_t>(handle), nullptr),
              KUVET_STATUS_OK);
    // The same record is used again, so 640 in place of 33 shows that the file on disk was read.
    EXPECT_EQ(r->nWidth, 640);
    GlobalFree(handle);
}

// A host I/O procedure serving the bytes of one vector.
struct HostFile {
    std::vector<uint8_t> bytes;
    // Offset of the next byte to serve; only reads move it.
    int32_t position = 0;
    // The path the library passed to the open call, or empty if it passed null.
    std::string openedPath;
};

// The meaning of a and b depends on the operation: for an open, a is the path; for a read, a is
// the destination and b the number of bytes wanted. Every call casts first to a HostFile, which is
// why open has to return the very pointer it was given.
intptr_t HostIO(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
    auto *file = reinterpret_cast<HostFile *>(first);
    switch (op) {
    case 1: // open: the source is the cookie
        file->openedPath = a != 0 ? reinterpret_cast<const char *>(a) : "";
        return first;
    case 2: {
        // A read is cut to what remains: with 10 bytes left, a request for 64 returns 10 and the
        // next one 0, which marks the end of the data.
        const int32_t n = std::min<int32_t>(
            static_cast<int32_t>(b), static_cast<int32_t>(file->bytes.size()) - file->position);
        std::memcpy(reinterpret_cast<void *>(a), file->bytes.data() + file->position, n);
        file->position += n;
        return n;
    }
    // Every other operation is answered with 0 and changes nothing.
    default:
        return 0;
    }
}

TEST_F(FileInfo, ReadsThroughTheHostsProcedure) {
    HostFile file;
    file.bytes = XwdFile(PseudoColorHeader(9, 4), {});
    FILEINFO *r = Record(64);
    // With a procedure given, the third argument is the procedure's source and not a memory
    // handle. The path reaches the procedure unchanged and need not name a file on disk.
    EXPECT_EQ(GetFileInfo("named", r, reinterpret_cast<intptr_t>(&file), &HostIO), KUVET_STATUS_OK);
    EXPECT_EQ(file.openedPath, "named");
    EXPECT_EQ(r->nWidth, 9);
    EXPECT_EQ(r->nHeight, 4);
}

// A record of 57 to 59 bytes holds only part of the flags word: the flags
// bytes it covers are set, the byte after it stays the host's.
TEST_F(FileInfo, TheFlagsWordIsWrittenOnlyWhereTheRecordReaches) {
    // Sizes that end inside the flags word at bytes 56 to 59. All three flags fit in its lowest
    // byte, which comes first on a little-endian machine, so 57 bytes are already enough to hold
    // them.
    for (int32_t size : {57, 58, 59}) {
        FILEINFO *r = Record(size);
        EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_OK) << size;
        EXPECT_EQ(block[56], 4u | 8u | 64u) << size;
        // For 57 there is no such byte and the loop does not run; for 59 it checks bytes 57 and
        // 58.
        for (int32_t byte = 57; byte < size; ++byte)
            EXPECT_EQ(block[byte], 0) << size; // cleared, and no flag lives there
        EXPECT_EQ(block[size], 0xAB) << size << ": written past the record";
    }
}

TEST_F(FileInfo, FailuresLeaveAReasonAndASuccessClearsIt) {
    std::vector<uint8_t> bytes = XwdFile(PseudoColorHeader(640, 480), {});
    bytes.resize(99);
    Write(bytes);
    KUVETREASON reason{};
    EXPECT_EQ(GetFileInfo(path.c_str(), Record(64), 0, nullptr), KUVET_STATUS_HEADER_UNREADABLE);
    EXPECT_EQ(GetLastReason(&reason), KUVET_REASON_HEADER_SHORT);
    EXPECT_STREQ(reason.szText, "the file's 99 bytes are too few for the 100-byte XWD header");
    EXPECT_EQ(GetFileInfo("/nonexistent/kuvet.xwd", Record(64), 0, nullptr),
              KUVET_STATUS_HEADER_UNREADABLE);
    // GetFileInfo returns one status for both a short header and a missing file; only the reason
    // tells them apart, and errno is kept for the second.
    EXPECT_EQ(GetLastReason(&reason), KUVET_REASON_INPUT_NOT_OPENED);
    EXPECT_EQ(reason.nErrno, ENOENT);
    EXPECT_EQ(reason.nStatus, KUVET_STATUS_HEADER_UNREADABLE) << "the status the call returned";
    // With neither a path nor a handle there is no input to open, which gives the same reason as a
    // missing file.
    EXPECT_EQ(iGetFileInfo(0, Record(64), 0), KUVET_STATUS_HEADER_UNREADABLE);
    EXPECT_EQ(GetLastReason(&reason), KUVET_REASON_INPUT_NOT_OPENED);
    EXPECT_EQ(reason.nStatus, KUVET_STATUS_HEADER_UNREADABLE);
    // A whole header again, so that the next call succeeds and must wipe the reason left by the
    // failure above.
    Write(XwdFile(PseudoColorHeader(640, 480), {}));
    EXPECT_EQ(GetFileInfo(path.c_str(), Record(64), 0, nullptr), KUVET_STATUS_OK);
    EXPECT_EQ(GetLastReason(&reason), KUVET_REASON_NONE);
    EXPECT_STREQ(reason.szText, "");
    // InfoPut, refusing or storing, leaves no older call's sentence behind.
    const int32_t width = 5;
    // Item 3 is stored and item 10 is refused, which covers both outcomes.
    for (int32_t item : {3, 10}) {
        // Fails on purpose to leave a reason behind; without it the check below would pass even if
        // InfoPut cleared nothing.
        GetFileInfo("/nonexistent/kuvet.xwd", Record(64), 0, nullptr);
        InfoPut(Record(64), item, &width);
        EXPECT_EQ(GetLastReason(nullptr), KUVET_REASON_NONE) << "item " << item;
    }
}

TEST_F(FileInfo, EachThreadHasItsOwnReason) {
    GetFileInfo("/nonexistent/kuvet.xwd", Record(64), 0, nullptr);
    int32_t other = -1;
    std::thread([&] {
        // Has to run before this thread's own GetFileInfo, to show that the main thread's failure
        // is not visible here.
        other = GetLastReason(nullptr); // nothing happened on this thread yet
        FILEINFO r{};
        r.lSize = 64;
        // A success clears the reason of the calling thread. Were the reason shared, this would
        // erase the one the main thread checks after the join.
        GetFileInfo(path.c_str(), &r, 0, nullptr);
    }).join();
    EXPECT_EQ(other, KUVET_REASON_NONE);
    EXPECT_EQ(GetLastReason(nullptr), KUVET_REASON_INPUT_NOT_OPENED) << "untouched by the other";
}

// GetFileInfoEx: the header's description and the import's verdict on it.
class HeaderInfo : public FileInfo {
  protected:
    // Starts from an empty record each time, so no field can be left from an earlier call, and
    // sets the size the library demands. The default flags ask for the strict verdict, without the
    // extended formats.
    int32_t Describe(uint32_t flags = 0) {
        info = XWDINFO{};
        info.lSize = sizeof info;
        return GetFileInfoEx(path.c_str(), &info, 0, nullptr, flags);
    }
    XWDINFO info{};
};

TEST_F(HeaderInfo, DescribesAnAcceptedHeader) {
    xwd::XWDHEADER h = TrueColorHeader(320, 200);
    // Two colour map entries of 12 bytes each are the 24 zero bytes written after the header
    // below.
    h.ncolors = h.colormap_entries = 2;
    // Differs from the pixmap's width of 320, so mixing up the two fields would show.
    h.window_width = 300;
    Write(XwdFile(h, std::vector<uint8_t>(24, 0)));
    ASSERT_EQ(Describe(), KUVET_STATUS_OK);
    EXPECT_EQ(info.nWidth, 320u);
    EXPECT_EQ(info.nHeight, 200u);
    EXPECT_EQ(info.nDepth, 24u);
    EXPECT_EQ(info.nVisualClass, uint32_t{KUVET_VISUAL_TRUE_COLOR});
    EXPECT_EQ(info.nPixmapFormat, uint32_t{KUVET_PIXMAP_Z_PIXMAP});
    EXPECT_EQ(info.nBitsPerPixel, 32u);
    EXPECT_EQ(info.nByteOrder, 1u);
    EXPECT_EQ(info.nColormapEntries, 2u);
    EXPECT_EQ(info.nColors, 2u);
    EXPECT_EQ(info.nWindowWidth, 300u);
    EXPECT_EQ(info.nReason, KUVET_REASON_NONE);
    EXPECT_STREQ(info.szReason, "");
}

// One input and the verdict expected for it. The reason and the sentence are looked for both in
// the record and in GetLastReason; an accepted header has an empty sentence.
struct VerdictCase {
    const char *what;
    std::vector<uint8_t> bytes;
    uint32_t flags;
    int32_t status;
    int32_t reason;
    const char *sentence;
};

TEST_F(HeaderInfo, JudgesTheHeaderAsTheImportDoes) {
    xwd::XWDHEADER wide = PseudoColorHeader(40000, 2);
    xwd::XWDHEADER sixteen = TrueColorHeader(4, 4);
    sixteen.pixmap_depth = sixteen.bits_per_pixel = 16;
    // 4 pixels of 2 bytes make a row of 8, so the header is consistent and only its pixel size can
    // be objected to.
    sixteen.bytes_per_line = 8;
    xwd::XWDHEADER far = PseudoColorHeader(4, 4);
    // The colour map would start after the header, at byte 5000, far past the end of a file of 116
    // bytes.
    far.header_size = 5000;
    std::vector<uint8_t> farFile = XwdFile(far, {});
    farFile.resize(116);       // the header and 16 pixels, no window name
    std::vector<uint8_t> text; // what `seq 1 2000` writes
    // The text begins "1\n2\n3\n4\n". Its second word, "3\n4\n", is 0x330A340A when read
    // big-endian, which is the 856306698 in the expected sentence. The first word would be a
    // header size far beyond these 8893 bytes, yet the version is what gets reported.
    for (int i = 1; i <= 2000; ++i)
        for (char c : std::to_string(i) + "\n")
            text.push_back(static_cast<uint8_t>(c));
    const VerdictCase cases[] = {
        {"too wide", XwdFile(wide, {}), 0, KUVET_STATUS_HEADER_REFUSED, KUVET_REASON_HEADER_REFUSED,
         "width 40000 is above 32767"},
        {"16-bit pixels", XwdFile(sixteen, {}), 0, KUVET_STATUS_HEADER_REFUSED,
         KUVET_REASON_HEADER_EXTENDED,
         "16-bit pixels are read only with the extended formats option"},
        {"16-bit pixels with the extended formats", XwdFile(sixteen, {}),
         KUVET_INFO_EXTENDED_FORMATS, KUVET_STATUS_OK, KUVET_REASON_NONE, ""},
        {"a text file", text, 0, KUVET_STATUS_HEADER_REFUSED, KUVET_REASON_HEADER_REFUSED,
         "file_version 856306698 is not 7"},
        {"a colour map beyond the end", farFile, 0, KUVET_STATUS_HEADER_REFUSED,
         KUVET_REASON_HEADER_REFUSED, "header_size 5000 is beyond the end of the file"},
    };
    // The reason must be the same in both places, and an accepted case after a refused one also
    // shows that the older reason is gone.
    for (const VerdictCase &c : cases) {
        Write(c.bytes);
        EXPECT_EQ(Describe(c.flags), c.status) << c.what;
        EXPECT_EQ(info.nReason, c.reason) << c.what;
        EXPECT_STREQ(info.szReason, c.sentence) << c.what;
        KUVETREASON reason{};
        EXPECT_EQ(GetLastReason(&reason), c.reason) << c.what;
        EXPECT_STREQ(reason.szText, c.sentence) << c.what;
    }
    // A refusal still fills in the description, so a host can show the size of a picture it cannot
    // import.
    Write(XwdFile(wide, {}));
    Describe();
    EXPECT_EQ(info.nWidth, 40000u) << "the header's own words, refused or not";
}

TEST_F(HeaderInfo, InputsThatCannotBeDescribed) {
    std::vector<uint8_t> bytes = XwdFile(PseudoColorHeader(4, 4), {});
    // Cut inside the 100-byte header: the file opens, but there is no whole header to describe.
    bytes.resize(60);
    Write(bytes);
    EXPECT_EQ(Describe(), KUVET_STATUS_HEADER_UNREADABLE);
    path = std::string(KUVET_TEST_WORK_DIR) + "/no-such-file.xwd";
    // GetFileInfoEx has a status of its own for a file that cannot be opened, where GetFileInfo
    // returns the one for an unreadable header.
    EXPECT_EQ(Describe(), KUVET_STATUS_INPUT_NOT_OPENED);
    KUVETREASON reason{};
    EXPECT_EQ(GetLastReason(&reason), KUVET_REASON_INPUT_NOT_OPENED);
    EXPECT_EQ(reason.nErrno, ENOENT);

    XWDINFO small{};
    // One byte short is refused, and a null record gets the same status. The path still names no
    // file here, so the record is checked before the input is opened.
    small.lSize = KUVET_XWDINFO_SIZE - 1;
    EXPECT_EQ(GetFileInfoEx(path.c_str(), &small, 0, nullptr, 0), KUVET_STATUS_INFO_SIZE);
    EXPECT_EQ(GetFileInfoEx(path.c_str(), nullptr, 0, nullptr, 0), KUVET_STATUS_INFO_SIZE);
}

TEST_F(HeaderInfo, ALargerRecordKeepsWhatLiesBeyondThisVersion) {
    // 16 bytes longer than the library's own record, as a host built with a longer one would pass
    // it. Unlike GetFileInfo, which refuses sizes above its limit, this call accepts the record
    // and fills only the part it knows.
    alignas(8) uint8_t larger[KUVET_XWDINFO_SIZE + 16];
    std::memset(larger, 0xAB, sizeof larger);
    auto *record = reinterpret_cast<XWDINFO *>(larger);
    record->lSize = sizeof larger;
    EXPECT_EQ(GetFileInfoEx(path.c_str(), record, 0, nullptr, 0), KUVET_STATUS_OK);
    // The host's size is left as it was and not replaced by the library's.
    EXPECT_EQ(record->lSize, static_cast<int32_t>(sizeof larger));
    EXPECT_EQ(record->nWidth, 640u);
    EXPECT_EQ(larger[KUVET_XWDINFO_SIZE], 0xAB);
}

TEST(InfoPut, RefusesItemsAndValuesOutsideTheirRange) {
    FILEINFO r{};
    r.lSize = 64;
    // InfoPut takes an untyped pointer, so the variable's type must suit the item: doubles for
    // items 1 and 2, 32-bit integers for 3, 4 and 8.
    const int32_t two = 2, one = 1, zero = 0;
    const double none = 0.0, nan = std::nan(""), half = 0.5;
    EXPECT_EQ(InfoPut(&r, 8, &two), KUVET_STATUS_INFO_VALUE);
    EXPECT_EQ(InfoPut(&r, 8, &zero), KUVET_STATUS_OK);
    // An item number outside the known ones has its own status, apart from that for a bad value; 0
    // and 10 lie on either side of the range.
    EXPECT_EQ(InfoPut(&r, 10, &one), KUVET_STATUS_INFO_ITEM);
    EXPECT_EQ(InfoPut(&r, 0, &one), KUVET_STATUS_INFO_ITEM);
    EXPECT_EQ(InfoPut(&r, 1, &none), KUVET_STATUS_INFO_VALUE);
    // NaN compares false with everything, so a plain test for values of zero or less would let it
    // through.
    EXPECT_EQ(InfoPut(&r, 2, &nan), KUVET_STATUS_INFO_VALUE);
    EXPECT_EQ(InfoPut(&r, 3, &zero), KUVET_STATUS_INFO_VALUE);
    EXPECT_EQ(InfoPut(&r, 2, &half), KUVET_STATUS_OK);
    EXPECT_EQ(r.dItem2, 0.5);
    // Item n sets bit n - 1: item 8 gives 128 and item 2 gives 2. The refused calls above left no
    // bits behind.
    EXPECT_EQ(r.dwFlags, 128u | 2u);
    // The declared size also limits which items exist: the value 1 is accepted for item 3, while
    // item 4 is refused as an item and not for its value.
    r.lSize = 20; // item 3 fits, item 4 does not
    EXPECT_EQ(InfoPut(&r, 3, &one), KUVET_STATUS_OK);
    EXPECT_EQ(InfoPut(&r, 4, &one), KUVET_STATUS_INFO_ITEM);
}

} // namespace
} // namespace kv::test
