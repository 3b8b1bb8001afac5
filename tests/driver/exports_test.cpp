// What a loader sees: one dynamic symbol, an export table, instances whose
// first field takes the library record, and a driver table of every slot
// the filter calls.
#include "driver/driver_harness.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>

using namespace drivertest;

namespace {

// dlsym on a handle also searches the libraries that one depends on, so a hidden name must be
// missing from those too. The entry points are reached by their names in the export table instead.
TEST(Exports, OnlyFltLoadPointersIsADynamicSymbol) {
    void *handle = DriverLibrary::get().handle();
    EXPECT_NE(dlsym(handle, "fltLoadPointers"), nullptr);
    for (const char *hidden : {"C_OpenCGI", "C_GetGDSFAddr", "UnLoadGDSF", "szDLLName",
                               "C_GetSystemError", "C_GetErrorSentence"})
        EXPECT_EQ(dlsym(handle, hidden), nullptr) << hidden;
}

TEST(Exports, TableNamesTheEntryPointsAndA260ByteNameBuffer) {
    const LIBRECORD &record = DriverLibrary::get().record();
    // Fatal on a mismatch, because the loop below uses this count to index pExports.
    ASSERT_EQ(record.nExports, 6);
    std::vector<std::string> names;
    for (int i = 0; i < record.nExports; ++i) {
        names.push_back(record.pExports[i].name);
        EXPECT_NE(record.pExports[i].address, nullptr);
    }
    // Comparing whole vectors pins the order of the entries as well as their names.
    EXPECT_EQ(names,
              (std::vector<std::string>{"C_OpenCGI", "C_GetGDSFAddr", "UnLoadGDSF", "szDLLName",
                                        "C_GetSystemError", "C_GetErrorSentence"}));
    // A loader copies the path it loaded, terminator included: 260 bytes.
    char *name = static_cast<char *>(DriverLibrary::get().lookup("szDLLName"));
    // 259 letters plus the terminator that c_str() supplies make exactly the 260 bytes copied. The
    // buffer belongs to the library shared by the whole test program, so the text stays there
    // afterwards.
    std::string path(259, 'p');
    memcpy(name, path.c_str(), 260);
    EXPECT_EQ(std::string(name), path);
    auto unload = reinterpret_cast<PFN_UnLoadGDSF>(DriverLibrary::get().lookup("UnLoadGDSF"));
    EXPECT_EQ(unload(const_cast<LIBRECORD *>(&record)), 0);
}

TEST(Exports, InstanceTakesTheLibraryRecordAndHasEverySlotTheFilterCalls) {
    Instance a, b;
    ASSERT_NE(a.raw(), nullptr);
    ASSERT_NE(a.raw(), b.raw());
    // Two steps of indirection: the instance's first field holds the address of a word, and the
    // record's address is stored in that word, not in the field itself.
    void **word = *static_cast<void ***>(a.raw());
    ASSERT_NE(word, nullptr);
    LIBRECORD record{};
    *word = &record; // what the filter does after C_OpenCGI
    EXPECT_EQ(*word, &record);
    const int used[] = {
        DRV_BEGIN_PICTURE, DRV_BEGIN_PICTURE_BODY, DRV_END_PICTURE,      DRV_VDC_TYPE,
        DRV_SCALING_MODE,  DRV_VDC_EXTENT,         DRV_BACKGROUND_COLOR, DRV_RASTER_ROWS,
        DRV_BEGIN_RASTER,  DRV_END_RASTER,         DRV_COLOR_TABLE,      DRV_INQUIRE_ERROR,
        DRV_CLEAR_ERRORS,  DRV_OPEN_DEVICE,        DRV_ACTIVATE_DEVICE,  DRV_DEACTIVATE_DEVICE,
        DRV_CLOSE_DEVICE,  DRV_CLOSE_INSTANCE,     DRV_DEVICE_VIEWPORT,  DRV_HOST_TEXTS};
    // Checked both ways: a listed slot must be filled and any other must be null, so a slot newly
    // filled by the driver has to be added to the list above.
    for (int slot = 0; slot < DRV_TABLE_SIZE; ++slot) {
        bool isUsed = std::find(std::begin(used), std::end(used), slot) != std::end(used);
        EXPECT_EQ(a.table()[slot] != nullptr, isUsed) << "slot " << slot;
    }
}

// Two imports drawing at once keep apart: pictures, colour tables, errors.
TEST(Exports, InstancesKeepTheirOwnState) {
    std::string dir = freshDirectory("two_instances");
    Picture left = makeIndexed(6, 4, -8), right = makeIndexed(6, 4, -8);
    // Blue is the channel that sets the two tables apart, and the pixel check at the end compares
    // that channel.
    for (auto &c : right.table)
        c.blue = 7;
    Instance a, b;
    ASSERT_EQ(a.open(dir + "/a.ppm", "ppm"), 0);
    ASSERT_EQ(b.open(dir + "/b.ppm", "ppm"), 0);
    a.colorTable(int16_t(left.tableStart), left.table);
    b.colorTable(int16_t(right.tableStart), right.table);
    a.beginRaster(6, 4, -8, 0, 4);
    b.beginRaster(6, 4, -8, 0, 4);
    // Six 8-bit columns pad to a stride of 8, so the buffer holds 4 * 8 = 32 bytes while nine rows
    // would take 72. The driver has to refuse the band before reading it.
    b.rasterRows(6, 9, -8, 4, right.data.data()); // b's error only
    a.rasterRows(6, 4, -8, 4, left.data.data());
    a.endRaster();
    a.endPicture();
    EXPECT_TRUE(a.drain().empty());
    EXPECT_EQ(b.drain().size(), 1u);
    EXPECT_EQ(a.close(), 0);
    EXPECT_EQ(b.close(), 0);
    Image image = readPnm(dir + "/a.ppm");
    // Fatal, because pixel() indexes the decoded bytes without checking that there are any.
    ASSERT_TRUE(image.ok);
    uint8_t want[3];
    // The last pixel of the picture: (3 * 6 + 5) * 3 = 69, so its blue is byte 71 of 72.
    left.expectedRgb(5, 3, want);
    EXPECT_EQ(image.pixel(5, 3)[2], want[2]);
    // The failed picture must leave neither b.ppm nor any other file behind, although closing b
    // returned 0.
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{"a.ppm"});
}

} // namespace
