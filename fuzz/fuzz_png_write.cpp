// The PNG writer on pictures made from the input: the first bytes choose
// the kind (8-bit PseudoColor with a colour map from the input, or 24-bit
// TrueColor), the size (1x1 up to several of the writer's chunks), the
// format options and whether the pixels are the input's bytes as they come
// (noise, for a fuzzer) or a tile of them repeated; the rest are the
// pixels, used over again where they run out.  The picture is imported
// once as PNG and once as PPM, each into a memory file: when the PPM is
// written the PNG must be too, and libpng must read it back to exactly the
// PPM's pixels.
//
// The filter is linked into this program and loads the vordel.flt beside
// it (build/fuzz), as fuzz_xwd_import does.
#include "filter/header.h"
#include "fuzz_check.h"

#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/types.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <png.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using kv::xwd::XWDHEADER;

constexpr size_t kControlBytes = 8;
// Several of the writer's 256 KiB chunks of 24-bit rows, small enough to
// keep a run fast.
constexpr size_t kMostPixels = 400 * 1000;

const char *const kFormats[] = {
    "png",          "png:reduce=0",         "png:level=0",   "png:level=1",
    "png:level=9",  "png:reduce=0,level=9", "png:threads=1", "png:threads=1,reduce=0",
    "png:effort=1", "png:effort=2",         "png:effort=3",  "png:effort=6",
    "png:effort=7", "png:effort=8",         "png:effort=9",  "png:effort=9,threads=1",
};

struct Control {
    bool trueColour;
    uint32_t width, height;
    const char *format;
    uint32_t tile; // 0: every pixel from the input in turn
};

Control controlOf(const uint8_t *data) {
    Control c{};
    c.trueColour = (data[0] & 1) != 0;
    c.width = 1 + ((uint32_t(data[1]) << 8 | data[2]) % 4096);
    c.height = 1 + ((uint32_t(data[3]) << 8 | data[4]) % 4096);
    while (size_t(c.width) * c.height > kMostPixels)
        c.height = c.height / 2 + 1, c.width = c.width > 1 ? c.width - 1 : 1;
    c.format = kFormats[data[5] % (sizeof kFormats / sizeof kFormats[0])];
    c.tile = data[6] % 4 == 0 ? 0 : 1 + data[7] % 160;
    return c;
}

void putBe32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// A ZPixmap dump, MSB first: 32-bit TrueColor pixels, or 8-bit indices with
// 256 colour entries from the input.
std::vector<uint8_t> makeXwd(const Control &c, const uint8_t *source, size_t size) {
    XWDHEADER h{};
    h.header_size = 100;
    h.file_version = 7;
    h.pixmap_format = kv::xwd::kZPixmap;
    h.pixmap_width = h.window_width = c.width;
    h.pixmap_height = h.window_height = c.height;
    h.byte_order = h.bitmap_bit_order = kv::xwd::kMSBFirst;
    h.bits_per_rgb = 8;
    const uint32_t bytes = c.trueColour ? 4 : 1;
    h.pixmap_depth = c.trueColour ? 24 : 8;
    h.bits_per_pixel = h.bitmap_unit = h.bitmap_pad = 8 * bytes;
    h.bytes_per_line = bytes * c.width;
    h.visual_class = c.trueColour ? kv::xwd::kTrueColor : kv::xwd::kPseudoColor;
    if (c.trueColour)
        h.red_mask = 0xFF0000, h.green_mask = 0xFF00, h.blue_mask = 0xFF;
    else
        h.colormap_entries = h.ncolors = 256;
    std::vector<uint8_t> out;
    const auto *words = reinterpret_cast<const uint32_t *>(&h);
    for (int i = 0; i < 25; ++i)
        putBe32(out, words[i]);
    size_t next = 0;
    auto byte = [&](size_t at) { return size > 0 ? source[at % size] : uint8_t(at * 151); };
    if (!c.trueColour)
        for (uint32_t i = 0; i < 256; ++i) {
            putBe32(out, i);
            for (int component = 0; component < 3; ++component) {
                const uint8_t v = byte(next++);
                out.push_back(v), out.push_back(v);
            }
            out.push_back(7), out.push_back(0);
        }
    for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x) {
            const size_t pixel =
                c.tile == 0 ? next++ : size_t(y % c.tile) * c.tile + x % c.tile + 768;
            for (uint32_t b = 0; b < bytes; ++b)
                out.push_back(b == 0 && bytes == 4 ? 0 : byte(pixel * bytes + b));
        }
    return out;
}

intptr_t hostStatus(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return 0;
}

int32_t importInto(uintptr_t image, const char *format, int fd) {
    const uintptr_t setup = xCreateSetup(0, 0, 0, 0);
    FUZZ_CHECK(setup != 0);
    HOSTSTATUS host{};
    host.pfnStatus = hostStatus;
    host.hFileData = image;
    INTERPRETSTRUCT interpret{};
    interpret.hSetup = setup;
    interpret.lpHostStatus = &host;
    FUZZ_CHECK(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
    const std::string output = "fd:" + std::to_string(fd);
    const int32_t status = ImportFile(0, format, output.c_str(), "", &interpret);
    xDestroySetup(setup);
    return status;
}

std::string contents(int fd) {
    std::string out;
    char buffer[65536];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
        out.append(buffer, size_t(n));
    return out;
}

// The pixels of a P6 file of maxval 255.
std::string ppmPixels(const std::string &ppm, uint32_t width, uint32_t height) {
    const std::string header =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    FUZZ_CHECK(ppm.compare(0, header.size(), header) == 0);
    return ppm.substr(header.size());
}

Control control;
int pngFile = -1, ppmFile = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 0;
    self[n] = '\0';
    if (char *slash = std::strrchr(self, '/'))
        std::strcpy(slash + 1, "vordel.flt");
    if (dlopen(self, RTLD_NOW | RTLD_NODELETE) == nullptr) {
        std::fprintf(stderr, "fuzz_png_write: no driver beside the fuzzer: %s\n", dlerror());
        std::exit(1);
    }
    pngFile = memfd_create("png", 0);
    ppmFile = memfd_create("ppm", 0);
    FUZZ_CHECK(pngFile >= 0 && ppmFile >= 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kControlBytes)
        return 0;
    control = controlOf(data);
    const std::vector<uint8_t> xwd = makeXwd(control, data + kControlBytes, size - kControlBytes);
    const uintptr_t image = GlobalAlloc(GHND, uint32_t(xwd.size() + 1));
    auto *block = static_cast<uint8_t *>(GlobalLock(image));
    FUZZ_CHECK(block != nullptr);
    std::memcpy(block, xwd.data(), xwd.size());
    block[xwd.size()] = 0xFF; // the memory-image form's end marker
    GlobalUnlock(image);

    const int32_t ppmStatus = importInto(image, "ppm", ppmFile);
    const int32_t pngStatus = importInto(image, control.format, pngFile);
    GlobalFree(image);
    FUZZ_CHECK(ppmStatus == 0);
    if (pngStatus != 0)
        std::fprintf(stderr, "%s of %ux%u: status %d\n", control.format, control.width,
                     control.height, pngStatus);
    FUZZ_CHECK(pngStatus == 0);

    const std::string png = contents(pngFile);
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    FUZZ_CHECK(png_image_begin_read_from_memory(&decoded, png.data(), png.size()) != 0);
    decoded.format = PNG_FORMAT_RGB;
    std::string pixels(PNG_IMAGE_SIZE(decoded), '\0');
    const int read = png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr);
    if (read == 0)
        std::fprintf(stderr, "%s of %ux%u: %s\n", control.format, control.width, control.height,
                     decoded.message);
    FUZZ_CHECK(read != 0);
    FUZZ_CHECK(decoded.width == control.width && decoded.height == control.height);
    FUZZ_CHECK(pixels == ppmPixels(contents(ppmFile), control.width, control.height));
    return 0;
}
