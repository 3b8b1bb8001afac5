/*
 * Drives the output driver vordel.flt the way the filter does and reads back the files it makes.
 * DriverLibrary loads the driver once per folder and keeps the entry points it reports; an
 * Instance opens one driver instance and turns plain arguments into the cells and pointers its
 * table slots take. makeIndexed and makeDirect build pictures with computable pixels, and render
 * carries one through opening, activating, sending and closing, gathering status codes and error
 * records on the way. readPng and readPnm then decode the result for expectPixels, which compares
 * it with Picture::expectedRgb.
 */
#include "driver/driver_harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace drivertest {

DriverLibrary &DriverLibrary::get() {
    return in(KUVET_LIB_DIR);
}

// The map is keyed by the folder text as given, so two spellings of one folder get separate
// entries. The reference stays valid while other folders are added, because the map holds
// pointers.
DriverLibrary &DriverLibrary::in(const std::string &folder) {
    static std::map<std::string, std::unique_ptr<DriverLibrary>> loaded; // for the whole program
    std::unique_ptr<DriverLibrary> &library = loaded[folder];
    // If the constructor throws, the entry stays null and the next call for this folder tries the
    // load again.
    if (library == nullptr)
        library.reset(new DriverLibrary(folder));
    return *library;
}

DriverLibrary::DriverLibrary(const std::string &folder) {
    handle_ = dlopen((folder + "/vordel.flt").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error(std::string("cannot load vordel.flt: ") + dlerror());
    // Only fltLoadPointers is looked up with dlsym. It fills the export table in record_, and
    // lookup finds every other entry point there.
    auto load = reinterpret_cast<PFN_fltLoadPointers>(dlsym(handle_, "fltLoadPointers"));
    if (load == nullptr)
        throw std::runtime_error("vordel.flt has no fltLoadPointers");
    record_.hLib = handle_;
    load(&record_);
}

// Searches by name in the table the driver filled, skipping entries without a name; null when
// nothing matches.
void *DriverLibrary::lookup(const char *name) const {
    for (int i = 0; i < record_.nExports; ++i)
        if (record_.pExports[i].name && strcmp(record_.pExports[i].name, name) == 0)
            return record_.pExports[i].address;
    return nullptr;
}

// ---------------------------------------------------------------- pictures

size_t Picture::rowBytes() const {
    // precision is the negated number of bits per pixel. Rounding up gives a partly used last byte
    // its place: 10 columns at -1 are 10 bits, so 2 bytes.
    return (size_t(columns) * size_t(-precision) + 7) / 8;
}
size_t Picture::stride() const {
    // Rows start at multiples of 4 bytes: 5 columns of 24 bits take 15 bytes and get a stride of
    // 16.
    return (rowBytes() + 3) & ~size_t(3);
}

uint32_t Picture::value(int x, int y) const {
    const uint8_t *row = &data[size_t(y) * stride()];
    int bits = -precision;
    // 24-bit pixels must leave here, since 8 / 24 is 0 and the packed path below would divide by
    // it.
    if (bits == 24)
        return uint32_t(row[3 * x]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2];
    int perByte = 8 / bits;
    // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 is the second pixel of byte 1,
    // so shift is 8 - 4 * 2 = 0, the low half; x = 2 gives shift 4, the high half.
    int shift = 8 - bits * (x % perByte + 1);
    return (row[x / perByte] >> shift) & ((1u << bits) - 1);
}

void Picture::setValue(int x, int y, uint32_t v) {
    uint8_t *row = &data[size_t(y) * stride()];
    int bits = -precision;
    if (bits == 24) {
        row[3 * x] = uint8_t(v >> 16), row[3 * x + 1] = uint8_t(v >> 8),
                row[3 * x + 2] = uint8_t(v);
        return;
    }
    int perByte = 8 / bits;
    int shift = 8 - bits * (x % perByte + 1);
    // The mask limits the write to this pixel's bits: neighbours in the same byte survive, and
    // bits of v beyond the depth are dropped.
    unsigned mask = ((1u << bits) - 1) << shift;
    row[x / perByte] = uint8_t((row[x / perByte] & ~mask) | ((v << shift) & mask));
}

void Picture::expectedRgb(int x, int y, uint8_t rgb[3]) const {
    uint32_t v = value(x, y);
    if (precision == -24) {
        rgb[0] = uint8_t(v >> 16), rgb[1] = uint8_t(v >> 8), rgb[2] = uint8_t(v);
        return;
    }
    // The table's first record belongs to index tableStart, not to 0. With tableStart 3 and 200
    // records, indices 3 to 202 have a colour, while 0 to 2 and 203 to 255 are expected to be
    // black.
    int i = int(v) - tableStart;
    if (i < 0 || i >= int(table.size())) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    rgb[0] = table[i].red, rgb[1] = table[i].green, rgb[2] = table[i].blue;
}

static COLORREC color(int r, int g, int b) {
    COLORREC c{};
    c.red = uint8_t(r), c.green = uint8_t(g), c.blue = uint8_t(b);
    return c;
}

Picture makeIndexed(int columns, int rows, int precision) {
    Picture p;
    p.columns = columns, p.rows = rows, p.precision = precision;
    int bits = -precision;
    // Fewer entries than the depth can index, starting above 0 where there
    // is room, so both ends hold indices outside the table.
    int entries = bits == 1 ? 1 : bits == 4 ? 10 : 200;
    p.tableStart = bits == 1 ? 0 : bits == 4 ? 2 : 3;
    // Each record has its own red value, and green never falls below 56, so no table colour can be
    // mistaken for the black of an index outside the table.
    for (int i = 0; i < entries; ++i)
        p.table.push_back(color(40 + i, 255 - i, (i * 37) & 255));
    // setValue touches pixel bits only, so the padding bytes and the unused bits at a row's end
    // keep this pattern. A driver that took them for pixels would show it in the output.
    p.data.assign(p.stride() * size_t(rows), 0xA5);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            p.setValue(x, y, uint32_t(x * 7 + y * 13 + x * y) & ((1u << bits) - 1));
    return p;
}

Picture makeDirect(int columns, int rows, int direct) {
    Picture p;
    p.columns = columns, p.rows = rows, p.precision = -24, p.direct = direct;
    p.data.assign(p.stride() * size_t(rows), 0xA5);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            p.setValue(x, y,
                       uint32_t((x * 37 + y * 11) & 255) << 16 |
                           uint32_t((x * 5 + y * 53) & 255) << 8 |
                           uint32_t((x * y * 3 + 17) & 255));
    return p;
}

// ---------------------------------------------------------------- instance

Instance::Instance(const DriverLibrary &library) {
    auto open = reinterpret_cast<PFN_C_OpenCGI>(library.lookup("C_OpenCGI"));
    auto tableOf = reinterpret_cast<PFN_C_GetGDSFAddr>(library.lookup("C_GetGDSFAddr"));
    // The order matters: the slot table is asked for with the instance that C_OpenCGI has just
    // returned.
    instance_ = open(0);
    table_ = tableOf(instance_);
}

Instance::~Instance() {
    closeInstance();
}

int16_t Instance::closeInstance() {
    // Makes a second close harmless: after an explicit call the destructor finds null and does
    // nothing, so the slot runs once per instance.
    if (instance_ == nullptr)
        return 0;
    int16_t result = slot<PFN_DrvStatus>(DRV_CLOSE_INSTANCE)(instance_);
    instance_ = nullptr;
    return result;
}

int16_t Instance::open(const std::string &text1, const std::string &text2, intptr_t deviceValue,
                       HOSTSTATUS *host) {
    // Stands in when the caller brings no host. Being static, it keeps its address valid after
    // this call returns; being zeroed, it carries no status procedure.
    static HOSTSTATUS silent{};
    return slot<PFN_DrvOpenDevice>(DRV_OPEN_DEVICE)(instance_, text1.c_str(), text2.c_str(), 0,
                                                    deviceValue, host ? host : &silent);
}
int16_t Instance::close() {
    return slot<PFN_DrvStatus>(DRV_CLOSE_DEVICE)(instance_);
}
void Instance::hostTexts(const char *a, const char *b, const char *c) {
    slot<PFN_DrvHostTexts>(DRV_HOST_TEXTS)(instance_, a, b, c);
}
void Instance::activate(const char *text) {
    slot<PFN_DrvActivateDevice>(DRV_ACTIVATE_DEVICE)(instance_, text);
}
void Instance::deactivate() {
    slot<PFN_DrvNoArgs>(DRV_DEACTIVATE_DEVICE)(instance_);
}
void Instance::vdcType(int16_t type) {
    slot<PFN_DrvVdcType>(DRV_VDC_TYPE)(instance_, type);
}
void Instance::beginPicture(const char *name) {
    slot<PFN_DrvBeginPicture>(DRV_BEGIN_PICTURE)(instance_, name);
}
void Instance::beginPictureBody() {
    slot<PFN_DrvNoArgs>(DRV_BEGIN_PICTURE_BODY)(instance_);
}
void Instance::endPicture() {
    slot<PFN_DrvNoArgs>(DRV_END_PICTURE)(instance_);
}

static void rect(COORDCELL cells[4], int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    // Only the i member is written below, so clearing first keeps the remaining bytes of each cell
    // from being stack leftovers.
    memset(cells, 0, 4 * sizeof *cells);
    cells[0].i = x1, cells[1].i = y1, cells[2].i = x2, cells[3].i = y2;
}
void Instance::vdcExtent(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    COORDCELL cells[4];
    rect(cells, x1, y1, x2, y2);
    slot<PFN_DrvRect>(DRV_VDC_EXTENT)(instance_, cells);
}
void Instance::deviceViewport(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    COORDCELL cells[4];
    rect(cells, x1, y1, x2, y2);
    slot<PFN_DrvRect>(DRV_DEVICE_VIEWPORT)(instance_, cells);
}
void Instance::scalingMode(int16_t mode, double a, double b) {
    const double pair[2] = {a, b};
    slot<PFN_DrvScalingMode>(DRV_SCALING_MODE)(instance_, mode, pair);
}
void Instance::colorTable(int16_t start, const std::vector<COLORREC> &records) {
    slot<PFN_DrvColorTable>(DRV_COLOR_TABLE)(instance_, &start, int16_t(records.size()),
                                             records.data());
}

// The filter's corners: P = (0, top), Q = (columns, top - rows),
// R = (columns, top).
static void corners(COORDCELL cells[6], int16_t columns, int16_t rows, int16_t top) {
    memset(cells, 0, 6 * sizeof *cells);
    cells[0].i = 0, cells[1].i = top;
    cells[2].i = columns, cells[3].i = int16_t(top - rows);
    cells[4].i = columns, cells[5].i = top;
}

void Instance::beginRaster(int16_t columns, int16_t rows, int16_t precision, int32_t direct,
                           int16_t top) {
    COORDCELL cells[6];
    corners(cells, columns, 0, top);
    // The rows argument of 0 is only a filler, as this line replaces the value made from it. The
    // second corner is at height 0, so the raster spans from top down to the bottom edge.
    cells[3].i = 0;
    CELL counts[2] = {{columns, 0}, {rows, 0}};
    CELL prec{precision, 0}, mode{3, 0};
    slot<PFN_DrvBeginRaster>(DRV_BEGIN_RASTER)(instance_, cells, counts, &prec, direct, 1, &mode,
                                               0);
}

void Instance::rasterRows(int16_t columns, int16_t rows, int16_t precision, int16_t top,
                          const uint8_t *data) {
    COORDCELL cells[6];
    corners(cells, columns, rows, top);
    CELL counts[2] = {{columns, 0}, {rows, 0}};
    CELL prec{precision, 0};
    slot<PFN_DrvRasterRows>(DRV_RASTER_ROWS)(instance_, cells, counts, &prec, 1, data);
}

void Instance::endRaster() {
    slot<PFN_DrvNoArgs>(DRV_END_RASTER)(instance_);
}
void Instance::clearErrors() {
    slot<PFN_DrvNoArgs>(DRV_CLEAR_ERRORS)(instance_);
}

bool Instance::inquire(ERRREC &record) {
    const int32_t one = 1;
    // The flag alone tells whether an error was pending. The record's contents prove nothing,
    // since a driver may fill it with the flag still 0.
    int32_t flag = 0;
    slot<PFN_DrvInquireError>(DRV_INQUIRE_ERROR)(instance_, &one, &flag, &record);
    return flag != 0;
}

std::vector<ERRREC> Instance::drain() {
    std::vector<ERRREC> records;
    ERRREC record{};
    // Ends when an inquiry reports nothing pending, so it relies on each inquiry taking its record
    // off the queue.
    while (inquire(record))
        records.push_back(record);
    return records;
}

// ---------------------------------------------------------------- sending

std::vector<ERRREC> sendPicture(Instance &d, const Picture &p, const SendOptions &options) {
    std::vector<ERRREC> errors;
    // Keeps at most one record per call, then clears the errors, so others queued behind it are
    // lost. drain is the way to get all of them.
    auto poll = [&]() {
        ERRREC record{};
        if (!d.inquire(record))
            return false;
        errors.push_back(record);
        d.clearErrors();
        return true;
    };
    d.vdcType(0);
    d.beginPicture("PICTURE 1");
    // The result is ignored here and after beginPictureBody: an error is recorded, but the picture
    // is still sent.
    poll();
    d.vdcExtent(0, 0, int16_t(p.columns), int16_t(p.rows));
    d.scalingMode(1, 0.2645833333333333, 0.2645833333333333);
    d.deviceViewport(0, 0, int16_t(p.columns), int16_t(p.rows));
    d.beginPictureBody();
    poll();
    // Direct colour pictures carry their colours in the pixels and have no table to send.
    if (p.precision != -24)
        d.colorTable(int16_t(p.tableStart), p.table);
    d.beginRaster(int16_t(p.columns), int16_t(p.rows), int16_t(p.precision), p.direct,
                  int16_t(p.rows));
    int sent = 0;
    size_t band = 0;
    while (sent < p.rows) {
        // Checked between bands only, so a band is never cut at the limit: with bands of 8 and a
        // limit of 10, 16 rows go out. A negative limit sends everything, and 0 sends no rows at
        // all.
        if (options.stopAfterRows >= 0 && sent >= options.stopAfterRows)
            break;
        // Once the listed bands are used up, the rest goes in one call, and a band that is too
        // tall is clipped. Bands {10, 20} for 100 rows give calls of 10, 20 and 70.
        int rows = band < options.bands.size() ? options.bands[band] : p.rows - sent;
        rows = std::min(rows, p.rows - sent);
        ++band;
        // Heights count upwards while the data runs downwards. With 100 rows and 30 sent, the next
        // band starts at height 70 and at the data of row 30.
        d.rasterRows(int16_t(p.columns), int16_t(rows), int16_t(p.precision),
                     int16_t(p.rows - sent), &p.data[size_t(sent) * p.stride()]);
        sent += rows;
        // An error ends the rows but not the sequence: the closing calls below still run, as after
        // a complete picture.
        if (options.pollErrors && poll())
            break;
    }
    if (options.endRaster)
        d.endRaster();
    d.endPicture();
    d.deactivate();
    poll();
    return errors;
}

RenderResult render(const std::string &target, const std::string &format, const Picture &picture,
                    const SendOptions &options, intptr_t deviceValue,
                    const DriverLibrary &library) {
    RenderResult result;
    Instance d(library);
    d.hostTexts("host text 1", "host text 2", "host text 3");
    result.open = d.open(target, format, deviceValue);
    // After a failed open nothing is sent and the device is not closed; the destructor of d still
    // closes the instance.
    if (result.open != 0)
        return result;
    d.activate(target.c_str());
    // Must come before sendPicture, whose first poll would keep one record from opening and
    // activating and clear the others.
    result.errors = d.drain();
    std::vector<ERRREC> more = sendPicture(d, picture, options);
    result.errors.insert(result.errors.end(), more.begin(), more.end());
    result.close = d.close();
    return result;
}

// ---------------------------------------------------------------- reading

// IHDR and PLTE straight from the bytes (libpng's simplified reader does
// not say the bit depth); the pixels through libpng, expanded to RGB.
Image readPng(const std::string &path) {
    Image image;
    std::string bytes = readFile(path);
    // 33 bytes are the 8 of the signature and the 25 of a whole IHDR chunk, so the fixed offsets
    // 24 and 25 read below are inside the file.
    if (bytes.size() < 33 || memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0) {
        image.error = "not a PNG file";
        return image;
    }
    auto be32 = [&](size_t at) {
        // Reading through unsigned char keeps bytes of 0x80 and above from being sign-extended
        // into the higher bits.
        const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    };
    image.bitDepth = static_cast<unsigned char>(bytes[24]);
    image.colorType = static_cast<unsigned char>(bytes[25]);
    // Steps from chunk to chunk, 12 bytes for length, type and checksum plus the data, so the
    // letters PLTE inside compressed data are not taken for a palette. Three bytes make one entry.
    for (size_t at = 8; at + 8 <= bytes.size();) {
        uint32_t length = be32(at);
        if (bytes.compare(at + 4, 4, "PLTE") == 0)
            image.paletteEntries = int(length / 3);
        at += 12 + size_t(length);
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        image.error = png.message;
        return image;
    }
    // Set after the begin call, which stores the file's own format in this field; the finish call
    // then converts to 8-bit RGB.
    png.format = PNG_FORMAT_RGB;
    image.width = int(png.width), image.height = int(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        image.error = png.message;
        png_image_free(&png);
        return image;
    }
    image.ok = true;
    return image;
}

void expectPixels(const Image &image, const Picture &picture) {
    // The size checks come before the loop so that pixel stays within the decoded data. A failed
    // ASSERT leaves only this function: the first wrong pixel ends the comparison, while the
    // calling test goes on.
    ASSERT_TRUE(image.ok) << image.error;
    ASSERT_EQ(image.width, picture.columns);
    ASSERT_EQ(image.height, picture.rows);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.columns; ++x) {
            uint8_t want[3];
            picture.expectedRgb(x, y, want);
            const uint8_t *got = image.pixel(x, y);
            ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
                << "pixel " << x << "," << y << ": got " << int(got[0]) << " " << int(got[1]) << " "
                << int(got[2]) << ", want " << int(want[0]) << " " << int(want[1]) << " "
                << int(want[2]);
        }
}

Image readPnm(const std::string &path) {
    Image image;
    std::string bytes = readFile(path);
    std::istringstream in(bytes);
    std::string magic;
    in >> magic;
    int maxval = 0;
    if (magic == "P6") {
        in >> image.width >> image.height >> maxval;
        // Takes exactly one byte, the separator after the header. Skipping whitespace instead
        // would swallow first pixels whose values happen to look like it.
        in.get();
    } else if (magic == "P7") {
        std::string key, tupltype;
        int depth = 0;
        // Header keys may come in any order. A file that ends before ENDHDR stops the loop too,
        // and the stream state checked below then rejects it.
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH")
                in >> image.width;
            else if (key == "HEIGHT")
                in >> image.height;
            else if (key == "DEPTH")
                in >> depth;
            else if (key == "MAXVAL")
                in >> maxval;
            else if (key == "TUPLTYPE")
                in >> tupltype;
        }
        in.get();
        if (depth != 3 || tupltype != "RGB") {
            image.error = "PAM is not RGB";
            return image;
        }
    } else {
        image.error = "not a PPM or PAM file";
        return image;
    }
    size_t size = size_t(image.width) * size_t(image.height) * 3;
    size_t at = size_t(in.tellg());
    // The pixels must fill the file exactly, so both a short file and trailing bytes fail. A 2 by
    // 1 picture after an 11-byte header has to be 17 bytes long.
    if (maxval != 255 || !in || bytes.size() != at + size) {
        image.error = "bad header or size";
        return image;
    }
    image.rgb.assign(bytes.begin() + long(at), bytes.end());
    image.ok = true;
    return image;
}

// ---------------------------------------------------------------- files

std::string freshDirectory(const std::string &name) {
    std::string dir = std::string(KUVET_TEST_WORK_DIR) + "/driver";
    // The result is ignored because the folder exists after the first call. Only this one level is
    // made, so the work folder itself must be there already.
    mkdir(dir.c_str(), 0777);
    dir += "/" + name;
    // The path is put in single quotes for the shell, so name must not contain one. Anything left
    // under the same name is deleted, so tests running side by side need different names.
    std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0 || mkdir(dir.c_str(), 0777) != 0)
        throw std::runtime_error("cannot make " + dir);
    return dir;
}

std::vector<std::string> listDirectory(const std::string &dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, just like an empty one.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string &path) {
    // A file that cannot be opened reads as an empty string, which readPng and readPnm report as a
    // wrong file type.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &content) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the function returns.
    std::ofstream(path, std::ios::binary) << content;
}

bool exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat(path.c_str(), &st) == 0;
}

} // namespace drivertest
