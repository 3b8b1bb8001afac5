// The compound-document writer on the benchmark's document: 1000 streams of
// 10 KB in a storage and one large stream of 25, 50 or 100 MB.  Time per
// byte stays the same as the document grows: appending never walks a chain
// from its start and the tables grow geometrically.
#include <kuvet/storage.h>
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

// A container that copies every byte into a small scratch block and keeps
// none: the writer's own cost plus one copy, with no file system.
struct NullFile {
    int64_t position = 0, size = 0;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(1 << 20);
    static intptr_t proc(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
        auto *f = reinterpret_cast<NullFile *>(first);
        switch (op) {
        case QEL_IO_OPEN:
            return first;
        case QEL_IO_WRITE:
            for (intptr_t done = 0; done < b;) {
                const size_t at = static_cast<size_t>(f->position + done) % f->scratch.size();
                const size_t n =
                    std::min<size_t>(static_cast<size_t>(b - done), f->scratch.size() - at);
                std::memcpy(f->scratch.data() + at, reinterpret_cast<const uint8_t *>(a) + done, n);
                done += static_cast<intptr_t>(n);
            }
            f->position += b;
            f->size = f->position > f->size ? f->position : f->size;
            return b;
        case QEL_IO_SEEK: {
            const int32_t offset = *reinterpret_cast<const int32_t *>(a);
            f->position = (b == QEL_SEEK_SET   ? 0
                           : b == QEL_SEEK_CUR ? f->position
                                               : f->size) +
                          offset;
            return f->position;
        }
        case QEL_IO_CLOSE:
            return 0;
        default:
            return -1;
        }
    }
};

const std::vector<uint8_t> &bytes(size_t size) {
    static std::vector<uint8_t> data;
    if (data.size() < size) {
        data.resize(size);
        uint32_t x = 12345;
        for (auto &b : data) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
    }
    return data;
}

// Writes the document; the bytes of stream data written.
int64_t writeDocument(uintptr_t container, size_t bigSize) {
    const std::vector<uint8_t> &data = bytes(bigSize);
    const uintptr_t root = qelCreateStorage(container, 0, "Root Entry");
    const uintptr_t big = qelCreateStream(root, "Big");
    for (size_t at = 0; at < bigSize; at += 1 << 20) {
        const size_t n = bigSize - at < (1 << 20) ? bigSize - at : (1 << 20);
        qelWrite(big, data.data() + at, static_cast<int32_t>(n));
    }
    qelCloseStream(big);
    const uintptr_t items = qelCreateStorage(container, root, "Items");
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "i%04d", (i * 617) % 1000); // not in sorted order
        const uintptr_t s = qelCreateStream(items, name);
        qelWrite(s, data.data() + i, 10240);
        qelCloseStream(s);
    }
    qelCloseStorage(items);
    if (qelCloseStorage(root) != 0)
        std::abort();
    return static_cast<int64_t>(bigSize) + 1000 * 10240;
}

void BM_WriterAlone(benchmark::State &state) {
    const size_t bigSize = static_cast<size_t>(state.range(0)) << 20;
    int64_t total = 0;
    for (auto _ : state) {
        NullFile sink;
        QELOPENSTRUCT d{};
        d.source = reinterpret_cast<intptr_t>(&sink);
        d.ioProc = NullFile::proc;
        const uintptr_t c = qelOpen(nullptr, &d, QEL_MODE_CREATE);
        total += writeDocument(c, bigSize);
        qelClose(c);
    }
    state.SetBytesProcessed(total);
}

void BM_WriterToFile(benchmark::State &state) {
    const size_t bigSize = static_cast<size_t>(state.range(0)) << 20;
    const char *dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/bench_cfb_write.cfb";
    int64_t total = 0;
    for (auto _ : state) {
        unlink(path.c_str());
        const uintptr_t c = qelOpen(path.c_str(), nullptr, QEL_MODE_CREATE | QEL_MODE_TRUNCATE);
        total += writeDocument(c, bigSize);
        qelClose(c);
    }
    unlink(path.c_str());
    state.SetBytesProcessed(total);
}

} // namespace

BENCHMARK(BM_WriterAlone)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterToFile)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
