// Loads the real vordel.flt with dlopen and drives it through its export
// and driver tables, the way the filter does.
#ifndef KUVET_TESTS_DRIVER_DRIVER_HARNESS_H
#define KUVET_TESTS_DRIVER_DRIVER_HARNESS_H

#include <kuvet/driver.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace drivertest {

// The driver library, loaded once per test program; a copy of it in
// another folder (beside another helper) loads as a library of its own.
class DriverLibrary {
  public:
    static DriverLibrary &get();
    static DriverLibrary &in(const std::string &folder);
    void *handle() const { return handle_; }
    const LIBRECORD &record() const { return record_; }
    // The address exported under `name`, or null.
    void *lookup(const char *name) const;

  private:
    explicit DriverLibrary(const std::string &folder);
    void *handle_ = nullptr;
    LIBRECORD record_{};
};

// A picture to send: pixels packed as the filter packs them (rows
// ceil(columns*bits/8) rounded up to 4 apart, MSB first), padding filled
// with a pattern the driver must ignore.
struct Picture {
    int columns = 0;
    int rows = 0;
    int precision = -8; // -1, -4, -8 or -24
    int direct = 0;     // the begin call's flag
    int tableStart = 0;
    std::vector<COLORREC> table;
    std::vector<uint8_t> data; // rows * stride bytes

    size_t stride() const;
    size_t rowBytes() const;
    // Index (indexed) or packed RGB (direct) of pixel x, y.
    uint32_t value(int x, int y) const;
    void setValue(int x, int y, uint32_t value);
    // The colour the pixel must come out as: a table lookup, black for an
    // index the table does not hold.
    void expectedRgb(int x, int y, uint8_t rgb[3]) const;
};

// A picture whose every pixel differs from its neighbours and some of whose
// indices lie outside the colour table (table of fewer entries than the
// bit depth allows, starting above 0).
Picture makeIndexed(int columns, int rows, int precision);
Picture makeDirect(int columns, int rows, int direct);

class Instance {
  public:
    explicit Instance(const DriverLibrary &library = DriverLibrary::get());
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    void *raw() const { return instance_; }
    void **table() const { return table_; }
    template <typename F> F slot(int number) const { return reinterpret_cast<F>(table_[number]); }

    // `host` null: a host record without a status procedure.
    int16_t open(const std::string &text1, const std::string &text2, intptr_t deviceValue = 0,
                 HOSTSTATUS *host = nullptr);
    int16_t close();
    // Ends the instance now (the destructor does it otherwise).
    int16_t closeInstance();

    void hostTexts(const char *a, const char *b, const char *c);
    void activate(const char *text);
    void deactivate();
    void vdcType(int16_t type);
    void beginPicture(const char *name);
    void beginPictureBody();
    void endPicture();
    void vdcExtent(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
    void deviceViewport(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
    void scalingMode(int16_t mode, double a, double b);
    void colorTable(int16_t start, const std::vector<COLORREC> &records);
    // Counts and precision as given (so tests can send disagreeing ones).
    void beginRaster(int16_t columns, int16_t rows, int16_t precision, int32_t direct, int16_t top);
    void rasterRows(int16_t columns, int16_t rows, int16_t precision, int16_t top,
                    const uint8_t *data);
    void endRaster();
    void clearErrors();
    // One DrvInquireError call: true and the record when one was pending.
    bool inquire(ERRREC &record);
    // Every pending record, oldest first.
    std::vector<ERRREC> drain();

  private:
    void *instance_ = nullptr;
    void **table_ = nullptr;
};

struct SendOptions {
    std::vector<int> bands; // rows per band; the rest in one band when they run out
    int stopAfterRows = -1; // cancel: no more bands once this many rows were sent
    bool endRaster = true;  // the direct decoder skips the end call after a cancel
    bool pollErrors = true; // DrvInquireError after each band, as the filter polls
};

// Everything the filter sends for one import after the device is open, in
// its order; returns the error records fetched along the way.
std::vector<ERRREC> sendPicture(Instance &driver, const Picture &picture,
                                const SendOptions &options = {});
struct RenderResult {
    int16_t open = 0;           // DrvOpenDevice's status
    int16_t close = 0;          // DrvCloseDevice's status
    std::vector<ERRREC> errors; // every record fetched, oldest first
};
// A whole import's driver calls: host texts, open, activate, the picture,
// close, close instance.
RenderResult render(const std::string &target, const std::string &format, const Picture &picture,
                    const SendOptions &options = {}, intptr_t deviceValue = 0,
                    const DriverLibrary &library = DriverLibrary::get());

// A decoded image file: what the file says it is, and its pixels as RGB.
struct Image {
    bool ok = false;
    std::string error;
    int width = 0, height = 0;
    int colorType = -1, bitDepth = 0, paletteEntries = 0; // PNG only
    std::vector<uint8_t> rgb;
    const uint8_t *pixel(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};
Image readPng(const std::string &path);
// Fails the test (with the first pixel that differs) unless `image` holds
// exactly the colours `picture` must come out as.
void expectPixels(const Image &image, const Picture &picture);
Image readPnm(const std::string &path); // P6 or P7 RGB

// A fresh, empty directory for one test under the build's test-work folder.
std::string freshDirectory(const std::string &name);
std::vector<std::string> listDirectory(const std::string &dir);
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);
bool exists(const std::string &path);

} // namespace drivertest

#endif
