// Import of 4000 x 3000 XWD pictures through libkuvet.so and vordel.flt, as
// a host runs it: to a trace (the filter's own work plus a CRC of every
// band), to PPM and to PNG.  Inputs are generated into a temporary folder
// (or taken from KUVET_LARGE_DIR, where make-large.sh put them).
#include "bench/xwd/large_xwd.h"

#include <kuvet/types.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kv::bench::LargeKind;

using ImportFn = int32_t(intptr_t, const char *, const char *, const char *, INTERPRETSTRUCT *);
using EscapeFn = int32_t(uintptr_t, int32_t, int32_t, intptr_t, intptr_t, intptr_t);
using CreateFn = uintptr_t(intptr_t, intptr_t, intptr_t, intptr_t);

// Every benchmark imports one generated picture into one output format through function pointers
// found at run time. TheFilter loads the library and creates a setup handle once, Input supplies
// the picture, and BM_Import passes both to ImportFile in the timed loop. Loading and generating
// happen before that loop, so they are not part of the times. Register has to run before the
// benchmark library is told to start.
struct Filter {
    void *library = nullptr;
    ImportFn *import = nullptr;
    uintptr_t setup = 0;

    // When the library cannot be loaded, import stays null and setup stays 0, and BM_Import checks
    // for both.
    Filter() {
        library = dlopen(KUVET_LIB_DIR "/libkuvet.so", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        import = reinterpret_cast<ImportFn *>(dlsym(library, "ImportFile"));
        LIBRECORD record{};
        reinterpret_cast<void (*)(LIBRECORD *)>(dlsym(library, "fltLoadPointers"))(&record);
        for (int i = 0; i < record.nExports; ++i) {
            const std::string name = record.pExports[i].name;
            // CreateSetup is found by name in the table that fltLoadPointers fills, not with
            // dlsym. Its handle must exist before xEscapeSetup, which takes it as the first
            // argument.
            if (name == "CreateSetup")
                setup = reinterpret_cast<CreateFn *>(record.pExports[i].address)(0, 0, 0, 0);
        }
        const uint32_t on = 1; // the extended formats, as kuvet sets them
        reinterpret_cast<EscapeFn *>(dlsym(library, "xEscapeSetup"))(
            setup, 83, 4, reinterpret_cast<intptr_t>(&on), 0, 0);
    }
};

Filter &TheFilter() {
    static Filter filter;
    return filter;
}

fs::path &WorkDir() {
    static fs::path dir = [] {
        // mkdtemp writes the finished name into its argument, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kuvet-bench-XXXXXX";
        const char *made = mkdtemp(pattern);
        return fs::path(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

// A picture in the given folder wins; if it is not there, one is generated. The three formats of a
// kind share the file, because it is written only when it does not exist yet.
std::string Input(LargeKind kind) {
    const std::string name = std::string("big_") + kv::bench::LargeKindName(kind) + ".xwd";
    if (const char *dir = std::getenv("KUVET_LARGE_DIR")) {
        const fs::path given = fs::path(dir) / name;
        if (fs::exists(given))
            return given.string();
    }
    const fs::path path = WorkDir() / name;
    if (!fs::exists(path))
        kv::bench::WriteLargeXwd(path.string(), kind, 4000, 3000);
    return path.string();
}

void BM_Import(benchmark::State &state, LargeKind kind, const char *format) {
    Filter &filter = TheFilter();
    if (filter.import == nullptr || filter.setup == 0) {
        state.SkipWithError("libkuvet.so not loadable from " KUVET_LIB_DIR);
        return;
    }
    const std::string in = Input(kind);
    const std::string out = (WorkDir() / (std::string("out.") + format)).string();
    HOSTSTATUS host{};
    INTERPRETSTRUCT interpret{};
    interpret.hSetup = filter.setup;
    interpret.lpHostStatus = &host;
    for (auto _ : state) {
        const int32_t status = filter.import(0, format, out.c_str(), in.c_str(), &interpret);
        if (status != 0) {
            state.SkipWithError(("import failed with status " + std::to_string(status)).c_str());
            return;
        }
    }
    // The rate counts bytes of input, so trace, PPM and PNG are measured on the same base however
    // large their outputs are.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fs::file_size(in)));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives the peak in KB, and it belongs to the whole process and never falls. A benchmark
    // that runs after a hungrier one shows that one's peak, so run a single benchmark to get its
    // own figure.
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::remove(out.c_str());
}

// Four kinds by three formats make 12 benchmarks. The formats are string literals, so the pointers
// stored here are still valid when the benchmarks run. CPU time is taken for the whole process,
// which includes any threads the import starts.
void Register() {
    for (LargeKind kind :
         {LargeKind::kTrueXvfb, LargeKind::kTrueNetpbm, LargeKind::kTrueIm, LargeKind::kPseudoXvfb})
        for (const char *format : {"trace", "ppm", "png"})
            benchmark::RegisterBenchmark(
                (std::string("Import/") + kv::bench::LargeKindName(kind) + "/" + format).c_str(),
                BM_Import, kind, format)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime();
}

} // namespace

int main(int argc, char **argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(WorkDir());
    return 0;
}
