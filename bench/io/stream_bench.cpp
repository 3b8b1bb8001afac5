// Stream I/O throughput beside stdio doing the same work: a 256 MiB file
// read and written in 1-byte, 100-byte, 4 KiB and 1 MiB calls, and read as
// arrays of 4-byte big-endian values.  bench/run_stream_bench.sh prints the
// ratios.  KUVET_BENCH_MIB sets another file size.
#include <kuvet/stream.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each Qel benchmark has a stdio partner that moves the same bytes in calls of the same size, so
// their times can be set side by side. The readers share one input file, made on the first call of
// inputPath, and the writers truncate and refill one output file. Opening and closing happen
// inside the timed loop on both sides. Every benchmark counts the bytes of its latest pass and
// hands them to finish, which compares them with the file size.
size_t fileBytes() {
    static const size_t bytes = [] {
        const char *mib = std::getenv("KUVET_BENCH_MIB");
        // Text that is not a number gives 0, and zero or less falls back to 256. The shift turns
        // MiB into bytes, so the size is a multiple of 1 MiB, which the loops over whole chunks
        // and arrays depend on.
        const long n = mib != nullptr ? std::atol(mib) : 256;
        return size_t(n > 0 ? n : 256) << 20;
    }();
    return bytes;
}

// The first call writes the file and later ones return the same path. The process id in the name
// keeps runs that overlap from sharing a file.
const std::string &inputPath() {
    static const std::string path = [] {
        std::string p = std::string(KUVET_BENCH_WORK_DIR) + "/stream-input-" +
                        std::to_string(getpid()) + ".bin";
        FILE *f = std::fopen(p.c_str(), "wb");
        std::vector<unsigned char> chunk(1 << 20);
        // The product alone repeats every 256 bytes; the shifted term adds one more every 2048.
        // Byte 0 is 0, and byte 2048 is 1.
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<unsigned char>(i * 131 + (i >> 11));
        for (size_t done = 0; f != nullptr && done < fileBytes(); done += chunk.size())
            std::fwrite(chunk.data(), 1, chunk.size(), f);
        // fflush has to come before fsync, because fsync knows nothing of bytes still in the stdio
        // buffer. Without the sync, writing back this file could go on during the first
        // measurements.
        if (f == nullptr || std::fflush(f) != 0 || fsync(fileno(f)) != 0 || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot create %s\n", p.c_str());
            std::exit(1);
        }
        return p;
    }();
    return path;
}

std::string outputPath() {
    return std::string(KUVET_BENCH_WORK_DIR) + "/stream-output-" + std::to_string(getpid()) +
           ".bin";
}

struct Cleanup {
    ~Cleanup() {
        std::remove(inputPath().c_str());
        std::remove(outputPath().c_str());
    }
} cleanup;

// total must be the count of one pass, not a sum over iterations. A read or write loop that
// stopped early is reported as an error and not as a fast result.
void finish(benchmark::State &state, size_t total) {
    if (total != fileBytes())
        state.SkipWithError("short transfer");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileBytes()));
}

// ---------------------------------------------------------------- reading

void QelRead(benchmark::State &state) {
    const int32_t n = int32_t(state.range(0));
    std::vector<unsigned char> buf(static_cast<size_t>(n));
    size_t total = 0;
    for (auto _ : state) {
        const uintptr_t h = qelOpen(inputPath().c_str(), nullptr, QEL_MODE_READ);
        total = 0;
        int32_t got;
        // Both the end of the file and a negative result stop the loop, and finish tells them
        // apart by the count.
        while ((got = qelRead(h, buf.data(), n)) > 0)
            total += size_t(got);
        benchmark::DoNotOptimize(buf.data());
        qelClose(h);
    }
    finish(state, total);
}

void StdioFread(benchmark::State &state) {
    const size_t n = size_t(state.range(0));
    std::vector<unsigned char> buf(n);
    size_t total = 0;
    for (auto _ : state) {
        FILE *f = std::fopen(inputPath().c_str(), "r");
        total = 0;
        size_t got;
        // An element size of 1 makes fread return bytes, so a short last read still counts. With
        // 100-byte calls and 256 MiB, that last read gives 56 bytes.
        while ((got = std::fread(buf.data(), 1, n, f)) > 0)
            total += got;
        benchmark::DoNotOptimize(buf.data());
        std::fclose(f);
    }
    finish(state, total);
}

// The function is a template argument and not a runtime pointer, so the compiler can inline it and
// the loop measures the byte call itself.
template <int (*Get)(FILE *)> void StdioBytes(benchmark::State &state) {
    size_t total = 0;
    for (auto _ : state) {
        FILE *f = std::fopen(inputPath().c_str(), "r");
        total = 0;
        unsigned sum = 0;
        // An int, because EOF must differ from all 256 byte values.
        int c;
        while ((c = Get(f)) != EOF) {
            sum += unsigned(c);
            ++total;
        }
        benchmark::DoNotOptimize(sum);
        std::fclose(f);
    }
    finish(state, total);
}

void QelReadBytes(benchmark::State &state) {
    size_t total = 0;
    for (auto _ : state) {
        const uintptr_t h = qelOpen(inputPath().c_str(), nullptr, QEL_MODE_READ);
        total = 0;
        unsigned sum = 0;
        unsigned char c;
        while (qelRead(h, &c, 1) == 1) {
            sum += c;
            ++total;
        }
        benchmark::DoNotOptimize(sum);
        qelClose(h);
    }
    finish(state, total);
}

// The wrappers give the templates plain functions to take, since the C library may supply the
// unlocked forms as macros. fgetc locks the stream on each call; getc_unlocked does not.
int fgetcFn(FILE *f) {
    return std::fgetc(f);
}
int getcUnlockedFn(FILE *f) {
    return getc_unlocked(f);
}

constexpr int32_t kArrayValues = 1024; // 4 KiB of 4-byte values per call

void QelReadLongBigEndian(benchmark::State &state) {
    std::vector<uint32_t> values(kArrayValues);
    size_t total = 0;
    for (auto _ : state) {
        const uintptr_t h = qelOpen(inputPath().c_str(), nullptr, QEL_MODE_READ);
        // The byte order has to be set before the first qelReadLong, which converts as it reads.
        qelSetDataFormat(h, QEL_BIG_ENDIAN, QEL_REAL_IEEE);
        total = 0;
        uint32_t sum = 0;
        // Only full arrays count. The file is a multiple of 4096 bytes, so no tail is lost: 256
        // MiB takes 65536 calls.
        while (qelReadLong(h, values.data(), kArrayValues) == kArrayValues) {
            sum += values[0] + values[kArrayValues - 1];
            total += sizeof(uint32_t) * kArrayValues;
        }
        benchmark::DoNotOptimize(sum);
        qelClose(h);
    }
    finish(state, total);
}

void StdioReadLongBigEndian(benchmark::State &state) {
    std::vector<uint32_t> values(kArrayValues);
    size_t total = 0;
    for (auto _ : state) {
        FILE *f = std::fopen(inputPath().c_str(), "r");
        total = 0;
        uint32_t sum = 0;
        while (std::fread(values.data(), 4, kArrayValues, f) == size_t(kArrayValues)) {
            // qelReadLong hands over values already in host order, so this side swaps every value
            // to do equal work on a little-endian machine.
            for (uint32_t &v : values)
                v = __builtin_bswap32(v);
            sum += values[0] + values[kArrayValues - 1];
            total += sizeof(uint32_t) * kArrayValues;
        }
        benchmark::DoNotOptimize(sum);
        std::fclose(f);
    }
    finish(state, total);
}

// ---------------------------------------------------------------- writing

std::vector<unsigned char> writeSource() {
    // A call may not be longer than this 1 MiB block, which is also the largest size registered.
    std::vector<unsigned char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<unsigned char>(i * 7);
    return chunk;
}

void QelWrite(benchmark::State &state) {
    const int32_t n = int32_t(state.range(0));
    const std::vector<unsigned char> src = writeSource();
    size_t total = 0;
    for (auto _ : state) {
        const uintptr_t h =
            qelOpen(outputPath().c_str(), nullptr, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
        total = 0;
        // The source position moves on by n and goes back to 0 when a whole call no longer fits.
        // With n = 100, position 1048500 would end at 1048600, past the 1048576 bytes, so the next
        // call starts from 0.
        for (size_t at = 0; total < fileBytes(); at = (at + size_t(n)) % src.size()) {
            if (at + size_t(n) > src.size())
                at = 0;
            // The last call is cut to what is left, so the file gets exactly the size that finish
            // expects.
            const int32_t part = int32_t(std::min(size_t(n), fileBytes() - total));
            total += size_t(qelWrite(h, src.data() + at, part));
        }
        if (qelClose(h) != 0)
            state.SkipWithError("close failed");
    }
    finish(state, total);
}

void StdioFwrite(benchmark::State &state) {
    const size_t n = size_t(state.range(0));
    const std::vector<unsigned char> src = writeSource();
    size_t total = 0;
    for (auto _ : state) {
        FILE *f = std::fopen(outputPath().c_str(), "w+");
        total = 0;
        for (size_t at = 0; total < fileBytes(); at = (at + n) % src.size()) {
            if (at + n > src.size())
                at = 0;
            total += std::fwrite(src.data() + at, 1, std::min(n, fileBytes() - total), f);
        }
        // stdio may still hold bytes in its buffer, so a failed write can show up as late as here.
        if (std::fclose(f) != 0)
            state.SkipWithError("close failed");
    }
    finish(state, total);
}

void QelWriteBytes(benchmark::State &state) {
    size_t total = 0;
    for (auto _ : state) {
        const uintptr_t h =
            qelOpen(outputPath().c_str(), nullptr, QEL_MODE_TRUNCATE | QEL_MODE_CREATE);
        total = 0;
        // The loop counts calls and not bytes accepted, so it ends even when writes fail, and the
        // total then gives the failure away.
        for (size_t i = 0; i < fileBytes(); ++i) {
            const unsigned char c = static_cast<unsigned char>(i * 7);
            total += size_t(qelWrite(h, &c, 1));
        }
        if (qelClose(h) != 0)
            state.SkipWithError("close failed");
    }
    finish(state, total);
}

template <int (*Put)(int, FILE *)> void StdioPutBytes(benchmark::State &state) {
    size_t total = 0;
    for (auto _ : state) {
        FILE *f = std::fopen(outputPath().c_str(), "w+");
        total = 0;
        // The comparison adds 1 for each byte accepted and 0 for a failure.
        for (size_t i = 0; i < fileBytes(); ++i)
            total += Put(static_cast<unsigned char>(i * 7), f) != EOF;
        if (std::fclose(f) != 0)
            state.SkipWithError("close failed");
    }
    finish(state, total);
}

int fputcFn(int c, FILE *f) {
    return std::fputc(c, f);
}
int putcUnlockedFn(int c, FILE *f) {
    return putc_unlocked(c, f);
}

// The iteration count is fixed because one pass already moves the whole file: three passes over
// 256 MiB are 768 MiB for each size.
void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(100)->Arg(4096)->Arg(1 << 20)->Iterations(3)->Unit(benchmark::kMillisecond);
}
void once(benchmark::internal::Benchmark *b) {
    b->Iterations(3)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(QelReadBytes)->Apply(once);
// Name replaces the template spelling in the results with a plain name.
BENCHMARK(StdioBytes<fgetcFn>)->Name("StdioFgetc")->Apply(once);
BENCHMARK(StdioBytes<getcUnlockedFn>)->Name("StdioGetcUnlocked")->Apply(once);
BENCHMARK(QelRead)->Apply(sizes);
BENCHMARK(StdioFread)->Apply(sizes);
BENCHMARK(QelReadLongBigEndian)->Apply(once);
BENCHMARK(StdioReadLongBigEndian)->Apply(once);
BENCHMARK(QelWriteBytes)->Apply(once);
BENCHMARK(StdioPutBytes<fputcFn>)->Name("StdioFputc")->Apply(once);
BENCHMARK(StdioPutBytes<putcUnlockedFn>)->Name("StdioPutcUnlocked")->Apply(once);
BENCHMARK(QelWrite)->Apply(sizes);
BENCHMARK(StdioFwrite)->Apply(sizes);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the options it knows, so whatever remains is a mistake. The program
    // stops here before the large input is written.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    inputPath(); // written and settled on disk before anything is timed
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
