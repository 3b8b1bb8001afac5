// GetFileInfo, iGetFileInfo and InfoPut: what lands in the host's record.
#include "xwd/xwd_fixture.h"

#include <kuvet/filter.h>
#include <kuvet/memory.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kv::test {
namespace {

class FileInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        path = std::string(KUVET_TEST_WORK_DIR) + "/info-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".xwd";
        Write(XwdFile(PseudoColorHeader(640, 480), {}));
    }
    void TearDown() override { std::remove(path.c_str()); }
    void Write(const std::vector<uint8_t> &bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // A record of `size` bytes inside a larger block filled with 0xAB.
    FILEINFO *Record(int32_t size) {
        std::memset(block, 0xAB, sizeof block);
        auto *record = reinterpret_cast<FILEINFO *>(block);
        record->lSize = size;
        return record;
    }
    std::string path;
    alignas(8) uint8_t block[96];
};

TEST_F(FileInfo, StoresWidthHeightDepthAndTheirFlags) {
    FILEINFO *r = Record(60);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_OK);
    EXPECT_EQ(r->nWidth, 640);
    EXPECT_EQ(r->nHeight, 480);
    EXPECT_EQ(r->nDepth, 8);
    EXPECT_EQ(r->dwFlags, 4u | 8u | 64u);
    EXPECT_EQ(r->reserved1, 0u); // cleared from the second word to the end
    EXPECT_EQ(r->nItem5, 0);
    EXPECT_EQ(block[60], 0xAB); // nothing beyond the record
}

TEST_F(FileInfo, ASmallerRecordGetsWhatFits) {
    FILEINFO *r = Record(56);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_OK);
    EXPECT_EQ(r->nDepth, 8);
    EXPECT_EQ(block[56], 0xAB) << "no flags below 57 bytes";

    r = Record(40);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_INFO_VALUE);
    EXPECT_EQ(r->nWidth, 640);
    EXPECT_EQ(r->nHeight, 480);
    EXPECT_EQ(block[44], 0xAB) << "depth does not fit";
}

TEST_F(FileInfo, RecordSizesOutsideOneTo64AreRefused) {
    FILEINFO *r = Record(65);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_INFO_SIZE);
    EXPECT_EQ(block[4], 0);
    EXPECT_EQ(block[64], 0) << "the size the host declared is cleared";
    EXPECT_EQ(block[65], 0xAB);

    r = Record(3); // too small to clear: refused before anything is written
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_INFO_SIZE);
    EXPECT_EQ(block[4], 0xAB);
    r = Record(-1);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_INFO_SIZE);
}

TEST_F(FileInfo, TheHeaderIsReportedWithoutBeingChecked) {
    xwd::XWDHEADER h = PseudoColorHeader(7, 5);
    h.file_version = 6;
    h.pixmap_depth = 16;
    Write(XwdFile(h, {}));
    FILEINFO *r = Record(64);
    EXPECT_EQ(GetFileInfo(path.c_str(), r, 0, nullptr), KUVET_STATUS_OK);
    EXPECT_EQ(r->nWidth, 7);
    EXPECT_EQ(r->nDepth, 16);

    h.pixmap_width = 0;
    Write(XwdFile(h, {}));
    EXPECT_EQ(GetFileInfo(path.c_str(), Record(64), 0, nullptr), KUVET_STATUS_INFO_VALUE);
}

TEST_F(FileInfo, AFileWithoutAWholeHeaderIsUnreadable) {
    std::vector<uint8_t> bytes = XwdFile(PseudoColorHeader(640, 480), {});
    bytes.resize(99);
    Write(bytes);
    EXPECT_EQ(GetFileInfo(path.c_str(), Record(64), 0, nullptr), KUVET_STATUS_HEADER_UNREADABLE);
    EXPECT_EQ(GetFileInfo("/nonexistent/kuvet.xwd", Record(64), 0, nullptr),
              KUVET_STATUS_HEADER_UNREADABLE);
}

TEST_F(FileInfo, ReadsAMemoryHandleWhenThePathIsEmpty) {
    const std::vector<uint8_t> bytes = XwdFile(PseudoColorHeader(33, 17), {});
    const uintptr_t handle = GlobalAlloc(GHND, static_cast<uint32_t>(bytes.size() + 1));
    auto *data = static_cast<uint8_t *>(GlobalLock(handle));
    std::memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = 0xFF; // end marker of the memory image
    GlobalUnlock(handle);
    FILEINFO *r = Record(64);
    EXPECT_EQ(GetFileInfo("", r, static_cast<intptr_t>(handle), nullptr), KUVET_STATUS_OK);
    EXPECT_EQ(r->nWidth, 33);
    EXPECT_EQ(r->nHeight, 17);
    // A path wins over the handle.
    EXPECT_EQ(GetFileInfo(path.c_str(), r, static_cast<intptr_t>(handle), nullptr),
              KUVET_STATUS_OK);
    EXPECT_EQ(r->nWidth, 640);
    GlobalFree(handle);
}

// A host I/O procedure serving the bytes of one vector.
struct HostFile {
    std::vector<uint8_t> bytes;
    int32_t position = 0;
    std::string openedPath;
};

intptr_t HostIO(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
    auto *file = reinterpret_cast<HostFile *>(first);
    switch (op) {
    case 1: // open: the source is the cookie
        file->openedPath = a != 0 ? reinterpret_cast<const char *>(a) : "";
        return first;
    case 2: {
        const int32_t n = std::min<int32_t>(
            static_cast<int32_t>(b), static_cast<int32_t>(file->bytes.size()) - file->position);
        std::memcpy(reinterpret_cast<void *>(a), file->bytes.data() + file->position, n);
        file->position += n;
        return n;
    }
    default:
        return 0;
    }
}

TEST_F(FileInfo, ReadsThroughTheHostsProcedure) {
    HostFile file;
    file.bytes = XwdFile(PseudoColorHeader(9, 4), {});
    FILEINFO *r = Record(64);
    EXPECT_EQ(GetFileInfo("named", r, reinterpret_cast<intptr_t>(&file), &HostIO), KUVET_STATUS_OK);
    EXPECT_EQ(file.openedPath, "named");
    EXPECT_EQ(r->nWidth, 9);
    EXPECT_EQ(r->nHeight, 4);
}

TEST(InfoPut, RefusesItemsAndValuesOutsideTheirRange) {
    FILEINFO r{};
    r.lSize = 64;
    const int32_t two = 2, one = 1, zero = 0;
    const double none = 0.0, nan = std::nan(""), half = 0.5;
    EXPECT_EQ(InfoPut(&r, 8, &two), KUVET_STATUS_INFO_VALUE);
    EXPECT_EQ(InfoPut(&r, 8, &zero), KUVET_STATUS_OK);
    EXPECT_EQ(InfoPut(&r, 10, &one), KUVET_STATUS_INFO_ITEM);
    EXPECT_EQ(InfoPut(&r, 0, &one), KUVET_STATUS_INFO_ITEM);
    EXPECT_EQ(InfoPut(&r, 1, &none), KUVET_STATUS_INFO_VALUE);
    EXPECT_EQ(InfoPut(&r, 2, &nan), KUVET_STATUS_INFO_VALUE);
    EXPECT_EQ(InfoPut(&r, 3, &zero), KUVET_STATUS_INFO_VALUE);
    EXPECT_EQ(InfoPut(&r, 2, &half), KUVET_STATUS_OK);
    EXPECT_EQ(r.dItem2, 0.5);
    EXPECT_EQ(r.dwFlags, 128u | 2u);
    r.lSize = 20; // item 3 fits, item 4 does not
    EXPECT_EQ(InfoPut(&r, 3, &one), KUVET_STATUS_OK);
    EXPECT_EQ(InfoPut(&r, 4, &one), KUVET_STATUS_INFO_ITEM);
}

} // namespace
} // namespace kv::test
