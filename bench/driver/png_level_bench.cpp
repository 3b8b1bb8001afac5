// PNG output of vordel.flt at each zlib level, on real screen dumps of the
// corpus (Xvfb screens with windows, text, gradients and colour bars): the
// time to encode one picture and the size of the file, so the default level
// can be chosen by measurement.  bench/driver/compare_levels.sh prints the
// comparison.
#include <kuvet/driver.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// loadScreen builds one picture in memory, and encode sends it through the function table of the
// loaded driver, band by band. pngLevel joins the two: it loads the picture before timing, encodes
// it to the same target file in every iteration, and reads the file's size afterwards. The
// benchmark argument is the zlib level, which reaches the driver inside the format string. A
// single Driver serves all the benchmarks.
struct Screen {
    int width = 0, height = 0;
    bool indexed = false;
    std::vector<uint8_t> rows; // the filter's band layout: rows 4-byte aligned
    // Filled for indexed screens only, in order of first appearance, so that entry i is the colour
    // of index i.
    std::vector<COLORREC> table;
    size_t stride = 0;
};

// A binary PPM turned into what the filter would send: RGB rows, or for an
// 8-bit screen, indices into a colour table of its colours.
bool loadScreen(const std::string &path, bool indexed, Screen &screen) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> screen.width >> screen.height >> maxval;
    // Exactly one whitespace byte stands between the header and the pixels. Left unread, it would
    // shift every sample by one.
    in.get();
    // With a maximum of 255 a sample is one byte, which the size computed below relies on.
    if (magic != "P6" || maxval != 255)
        return false;
    std::vector<uint8_t> rgb(size_t(screen.width) * screen.height * 3);
    in.read(reinterpret_cast<char *>(rgb.data()), long(rgb.size()));
    if (!in)
        return false;
    screen.indexed = indexed;
    size_t rowBytes = size_t(screen.width) * (indexed ? 1 : 3);
    // Rounds up to a multiple of 4: an RGB row of 1366 pixels has 4098 bytes and takes 4100. The
    // rows are zeroed next, so the padding has a fixed value.
    screen.stride = (rowBytes + 3) & ~size_t(3);
    screen.rows.assign(screen.stride * screen.height, 0);
    std::map<uint32_t, uint8_t> indexOf;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) {
            // The source rows are packed without padding while the output rows are stride bytes
            // apart, so the two offsets are computed separately.
            const uint8_t *p = &rgb[(size_t(y) * screen.width + x) * 3];
            uint8_t *out = &screen.rows[y * screen.stride];
            if (!indexed) {
                memcpy(out + 3 * x, p, 3);
                continue;
            }
            uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            auto found = indexOf.find(key);
            if (found == indexOf.end()) {
                // An index is one byte, so a 257th colour cannot be held and the picture is
                // refused.
                if (indexOf.size() == 256)
                    return false;
                COLORREC c{};
                c.red = p[0], c.green = p[1], c.blue = p[2];
                screen.table.push_back(c);
                // The size is taken before the insertion, so the first colour gets index 0 and the
                // numbers keep step with the table.
                found = indexOf.emplace(key, uint8_t(indexOf.size())).first;
            }
            out[x] = found->second;
        }
    return true;
}

// A failed dlopen leaves both function pointers null, which pngLevel tests before it calls encode.
// The library is not unloaded, since the pointers lead into it.
struct Driver {
    void *handle = nullptr;
    LIBRECORD record{};
    PFN_C_OpenCGI openCgi = nullptr;
    PFN_C_GetGDSFAddr tableOf = nullptr;

    Driver() {
        handle = dlopen(KUVET_LIB_DIR "/vordel.flt", RTLD_NOW);
        if (!handle)
            return;
        reinterpret_cast<PFN_fltLoadPointers>(dlsym(handle, "fltLoadPointers"))(&record);
        for (int i = 0; i < record.nExports; ++i) {
            if (strcmp(record.pExports[i].name, "C_OpenCGI") == 0)
                openCgi = reinterpret_cast<PFN_C_OpenCGI>(record.pExports[i].address);
            if (strcmp(record.pExports[i].name, "C_GetGDSFAddr") == 0)
                tableOf = reinterpret_cast<PFN_C_GetGDSFAddr>(record.pExports[i].address);
        }
    }
};

// One picture through the driver as the filter sends it, in bands of at
// most 32512 bytes.  Returns false when the driver refused anything.
bool encode(const Driver &driver, const Screen &s, const std::string &target,
            const std::string &format) {
    // The calls follow a fixed order: instance, device, colour table, raster, rows, end of raster,
    // end of picture, error query, close. Table entries are untyped, so each is cast to its own
    // signature at the call.
    void *inst = driver.openCgi(0);
    void **t = driver.tableOf(inst);
    HOSTSTATUS host{};
    bool ok = reinterpret_cast<PFN_DrvOpenDevice>(t[DRV_OPEN_DEVICE])(
                  inst, target.c_str(), format.c_str(), 0, 0, &host) == 0;
    if (ok && s.indexed) {
        int16_t start = 0;
        reinterpret_cast<PFN_DrvColorTable>(t[DRV_COLOR_TABLE])(
            inst, &start, int16_t(s.table.size()), s.table.data());
    }
    COORDCELL corners[6] = {};
    CELL counts[2] = {{int16_t(s.width), 0}, {int16_t(s.height), 0}};
    CELL precision{int16_t(s.indexed ? -8 : -24), 0}, mode{3, 0};
    reinterpret_cast<PFN_DrvBeginRaster>(t[DRV_BEGIN_RASTER])(inst, corners, counts, &precision,
                                                              s.indexed ? 0 : 1, 1, &mode, 0);
    // Only whole rows go into a band. With a stride of 4100 that is 7 rows, or 28700 bytes, as 8
    // would need 32800. A height of 768 then gives 109 full bands and a last one of 5 rows.
    int perBand = int(32512 / s.stride);
    for (int y = 0; y < s.height; y += perBand) {
        counts[1].v = int16_t(std::min(perBand, s.height - y));
        reinterpret_cast<PFN_DrvRasterRows>(t[DRV_RASTER_ROWS])(inst, corners, counts, &precision,
                                                                1, &s.rows[y * s.stride]);
    }
    reinterpret_cast<PFN_DrvNoArgs>(t[DRV_END_RASTER])(inst);
    reinterpret_cast<PFN_DrvNoArgs>(t[DRV_END_PICTURE])(inst);
    const int32_t one = 1;
    int32_t flag = 0;
    ERRREC record{};
    // The results of the colour table and raster calls are not looked at one by one. The error
    // flag fetched here decides for them, and it is asked for while the device is still open.
    reinterpret_cast<PFN_DrvInquireError>(t[DRV_INQUIRE_ERROR])(inst, &one, &flag, &record);
    ok = ok && flag == 0 && reinterpret_cast<PFN_DrvStatus>(t[DRV_CLOSE_DEVICE])(inst) == 0;
    reinterpret_cast<PFN_DrvStatus>(t[DRV_CLOSE_INSTANCE])(inst);
    return ok;
}

void pngLevel(benchmark::State &state, const char *name, bool indexed) {
    static Driver driver;
    Screen screen;
    std::string path = std::string(KUVET_SHARED_DIR) + "/corpus/xwd/ref/" + name + ".ref.ppm";
    if (!driver.openCgi || !loadScreen(path, indexed, screen)) {
        state.SkipWithError("needs build/lib/vordel.flt and the shared corpus");
        return;
    }
    std::string format = "png:level=" + std::to_string(state.range(0));
    std::string target = std::string(KUVET_BIN_DIR) + "/bench-level.png";
    for (auto _ : state)
        if (!encode(driver, screen, target, format))
            state.SkipWithError("the driver refused the picture");
    struct stat st {};
    stat(target.c_str(), &st);
    state.counters["bytes"] = double(st.st_size);
    // Indexed pictures are also measured against three bytes per pixel, so ratios and rates
    // compare directly with those of the RGB ones.
    state.counters["ratio"] = double(st.st_size) / double(screen.width * screen.height * 3);
    state.SetBytesProcessed(int64_t(state.iterations()) * screen.width * screen.height * 3);
    remove(target.c_str());
}

// Levels 0 to 9 make ten runs per picture. The last captured argument tells whether the picture is
// sent as indices or as RGB.
BENCHMARK_CAPTURE(pngLevel, rgb_screen, "xvfb_d24_true_z", false)->DenseRange(0, 9);
BENCHMARK_CAPTURE(pngLevel, rgb_window, "xvfb_d24_true_win", false)->DenseRange(0, 9);
BENCHMARK_CAPTURE(pngLevel, palette_screen, "xvfb_d8_pseudo_z", true)->DenseRange(0, 9);

} // namespace

BENCHMARK_MAIN();
