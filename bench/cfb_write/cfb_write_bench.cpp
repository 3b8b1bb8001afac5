// The compound-document writer on the benchmark's document: 1000 streams of
// 10 KB in a storage and one large stream of 25, 50 or 100 MB.  Time per
// byte stays the same as the document grows: appending never walks a chain
// from its start and the tables grow geometrically.
//
// And the large cases, with no file system: one stream of 5 GiB in 4096-byte
// sectors, and 100,000 streams of 64-113 bytes in 100 storages, each with
// the heap the library holds for it (glibc's count of bytes in use, just
// before the commit: the tables and the entries).  The comparison with
// libgsf, with peak memory of whole processes, is large.sh's.
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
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
        case QEL_IO_WRITE_AT: { // past 2^31 - 1, copied the same way
            const auto *r = reinterpret_cast<const QELWRITEAT *>(a);
            const int64_t position = f->position;
            f->position = r->offset;
            proc(first, QEL_IO_WRITE, reinterpret_cast<intptr_t>(r->data), r->count);
            f->position = position;
            return r->count;
        }
        case QEL_IO_CLOSE:
            return 0;
        default:
            return -1;
        }
    }
    uintptr_t open() {
        QELOPENSTRUCT d{};
        d.source = reinterpret_cast<intptr_t>(this);
        d.ioProc = proc;
        return qelOpen(nullptr, &d, QEL_MODE_CREATE);
    }
};

size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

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
        const uintptr_t c = sink.open();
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

// One stream of range(0) GiB in a document of 4096-byte sectors, written
// in 1 MiB pieces.
void BM_WriterLargeStream(benchmark::State &state) {
    const int64_t size = state.range(0) << 30;
    const std::vector<uint8_t> &data = bytes(1 << 20);
    size_t heap = 0;
    for (auto _ : state) {
        NullFile sink;
        const uintptr_t c = sink.open();
        const size_t before = heapInUse();
        const uintptr_t root = qelCreateStorageV4(c, "Root Entry");
        const uintptr_t big = qelCreateStream(root, "Big");
        for (int64_t at = 0; at < size; at += 1 << 20)
            if (qelWrite(big, data.data(), 1 << 20) != 1 << 20)
                std::abort();
        qelCloseStream(big);
        heap = heapInUse() - before;
        if (qelCloseStorage(root) != 0)
            std::abort();
        qelClose(c);
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["library heap MB"] = static_cast<double>(heap) / 1e6;
}

// range(0) streams of 64 to 113 bytes, a thousand to a storage, as
// large.sh's folders.
void BM_WriterManyEntries(benchmark::State &state) {
    const auto count = static_cast<int>(state.range(0));
    const std::vector<uint8_t> &data = bytes(1 << 10);
    size_t heap = 0;
    for (auto _ : state) {
        NullFile sink;
        const uintptr_t c = sink.open();
        const size_t before = heapInUse();
        const uintptr_t root = qelCreateStorage(c, 0, "Root Entry");
        uintptr_t folder = 0;
        for (int i = 0; i < count; ++i) {
            char name[16];
            if (i % 1000 == 0) {
                qelCloseStorage(folder);
                std::snprintf(name, sizeof name, "d%03d", i / 1000);
                folder = qelCreateStorage(c, root, name);
            }
            // Not in sorted order, as writeDocument's: sorted, each name
            // would hang one level below the one before.
            std::snprintf(name, sizeof name, "f%05d", i / 1000 * 1000 + (i % 1000) * 617 % 1000);
            const uintptr_t s = qelCreateStream(folder, name);
            qelWrite(s, data.data() + i % 500, 64 + i % 50);
            qelCloseStream(s);
        }
        qelCloseStorage(folder);
        heap = heapInUse() - before;
        if (qelCloseStorage(root) != 0)
            std::abort();
        qelClose(c);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["library heap MB"] = static_cast<double>(heap) / 1e6;
    state.counters["heap bytes/entry"] = static_cast<double>(heap) / count;
}

} // namespace

BENCHMARK(BM_WriterLargeStream)->Arg(5)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_WriterManyEntries)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterAlone)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterToFile)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
