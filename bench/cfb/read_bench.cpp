// Reading every stream of large compound documents through libkuvet.so in
// 4 KiB reads, as a host does: open the container and the root storage, walk
// the tree with qelEnumStorage, open each stream by name, read it to its end.
// The documents are the files of the folder named by KUVET_CFB_DOCS (run.sh
// makes them with the corpus recipe).
//
// And the large case: a document of 4096-byte sectors holding one stream of
// 3 GiB, read whole through qelOpenEntry64 in 1 MiB reads.  The writer makes
// it in TMPDIR through an I/O procedure that leaves zero runs as holes, so
// it costs no disk; it is removed at the end.
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each benchmark walks one document depth first and adds up what it reads. ReadEveryStream opens
// the container and its root, readStorage recurses through the storages, and children gives it the
// entries of one storage at a time. One Totals and one read buffer are passed by reference through
// all levels. Handles are closed in the reverse order of opening, and main registers one benchmark
// per document before the run starts.
struct Totals {
    int64_t bytes = 0;
    int64_t streams = 0;
};

struct Child {
    std::string name;
    int32_t type;
};

// The callback is a lambda without captures, as a C function pointer needs, so the vector travels
// through the context argument. Child holds the name as a std::string, so the list stays valid
// after the enumeration is over and readStorage can open entries while it goes through it.
std::vector<Child> children(uintptr_t storage) {
    std::vector<Child> out;
    qelEnumStorage(
        storage,
        [](void *context, uint32_t, const char *name, int32_t type, uint32_t) -> int32_t {
            static_cast<std::vector<Child> *>(context)->push_back(Child{name, type});
            return 0;
        },
        &out);
    return out;
}

// The buffer must hold at least 4096 bytes. All depths can share it because its contents are not
// needed once a read has been counted.
void readStorage(uintptr_t storage, Totals &totals, std::vector<uint8_t> &piece) {
    for (const Child &c : children(storage)) {
        if (c.type == QEL_STGTY_STORAGE) {
            const uintptr_t sub = qelOpenStorage(storage, c.name.c_str());
            if (sub != 0) {
                readStorage(sub, totals, piece);
                qelCloseStorage(sub);
            }
        } else if (c.type == QEL_STGTY_STREAM) {
            const uintptr_t s = qelOpenStream(storage, c.name.c_str());
            // Zero or a negative result ends the loop. A stream of 10000 bytes read in full pieces
            // gives 4096, 4096 and 1808, then 0.
            for (int32_t got; (got = qelRead(s, piece.data(), 4096)) > 0;)
                totals.bytes += got;
            qelCloseStream(s);
            ++totals.streams;
        }
    }
}

void ReadEveryStream(benchmark::State &state, const std::string &path) {
    std::vector<uint8_t> piece(4096);
    Totals totals;
    for (auto _ : state) {
        // Starting from zero in each iteration leaves the totals of a single pass after the loop,
        // which is why the byte count is multiplied by the iterations below.
        totals = Totals{};
        const uintptr_t container = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
        const uintptr_t root = qelOpenStorage(container, "Root Entry");
        if (root == 0) {
            state.SkipWithError("the document does not open");
            qelClose(container);
            return;
        }
        readStorage(root, totals, piece);
        qelCloseStorage(root);
        qelClose(container);
        benchmark::DoNotOptimize(totals);
    }
    state.SetBytesProcessed(state.iterations() * totals.bytes);
    state.counters["streams"] = static_cast<double>(totals.streams);
    state.counters["MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

// A container on a file descriptor that writes no run of zeros: they stay
// holes.
struct SparseFile {
    int fd;
    int64_t position = 0, length = 0;

    bool put(int64_t at, const void *data, int64_t count) {
        const auto *b = static_cast<const uint8_t *>(data);
        if (std::any_of(b, b + count, [](uint8_t v) { return v != 0; }) &&
            pwrite(fd, data, static_cast<size_t>(count), at) != count)
            return false;
        length = std::max(length, at + count);
        return true;
    }
    static intptr_t proc(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
        auto *f = reinterpret_cast<SparseFile *>(first);
        switch (op) {
        case QEL_IO_OPEN:
            return first;
        case QEL_IO_WRITE:
            if (!f->put(f->position, reinterpret_cast<const void *>(a), b))
                return -1;
            f->position += b;
            return b;
        case QEL_IO_SEEK:
            f->position = (b == QEL_SEEK_SET   ? 0
                           : b == QEL_SEEK_CUR ? f->position
                                               : f->length) +
                          *reinterpret_cast<const int32_t *>(a);
            return static_cast<intptr_t>(f->position);
        case QEL_IO_WRITE_AT: {
            const auto *r = reinterpret_cast<const QELWRITEAT *>(a);
            return f->put(r->offset, r->data, r->count) ? r->count : -1;
        }
        case QEL_IO_CLOSE:
            return ftruncate(f->fd, f->length);
        default:
            return -1;
        }
    }
};

// Writes the large case's document of one stream of `size` zero bytes.
bool makeLargeDocument(const std::string &path, int64_t size) {
    SparseFile file{::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644)};
    if (file.fd < 0)
        return false;
    QELOPENSTRUCT d{};
    d.source = reinterpret_cast<intptr_t>(&file);
    d.ioProc = SparseFile::proc;
    const uintptr_t container = qelOpen(nullptr, &d, QEL_MODE_CREATE);
    const uintptr_t root = qelCreateStorageV4(container, "Root Entry");
    const uintptr_t s = qelCreateStream(root, "Big");
    const std::vector<uint8_t> zeros(1 << 20);
    bool ok = s != 0;
    for (int64_t done = 0; ok && done < size; done += 1 << 20)
        ok = qelWrite(s, zeros.data(), 1 << 20) == 1 << 20;
    qelCloseStream(s);
    ok = qelCloseStorage(root) == 0 && ok;
    qelClose(container);
    close(file.fd);
    return ok;
}

void ReadLargeStream(benchmark::State &state, const std::string &path) {
    std::vector<uint8_t> piece(1 << 20);
    // Into the page cache first, as the other cases' documents are: filling
    // it with the holes' zeros is the kernel's cost, not the reader's.
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        while (std::fread(piece.data(), 1, piece.size(), f) == piece.size()) {
        }
        std::fclose(f);
    }
    int64_t total = 0;
    for (auto _ : state) {
        total = 0;
        const uintptr_t container = qelOpen(path.c_str(), nullptr, QEL_MODE_READ);
        const uintptr_t root = qelOpenStorageV4(container, "Root Entry");
        const uintptr_t s = root != 0 ? qelOpenEntry64(root, 1, QEL_STGTY_STREAM) : 0;
        if (s == 0) {
            state.SkipWithError("the document does not open");
            qelCloseStorage(root);
            qelClose(container);
            return;
        }
        for (int32_t got; (got = qelRead(s, piece.data(), 1 << 20)) > 0;)
            total += got;
        qelCloseStream(s);
        qelCloseStorage(root);
        qelClose(container);
    }
    state.SetBytesProcessed(state.iterations() * total);
    state.counters["GiB"] = static_cast<double>(total) / (1 << 30);
}

} // namespace

int main(int argc, char **argv) {
    const char *tmp = std::getenv("TMPDIR");
    const std::string large =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_cfb_read_3GiB.cfb";
    if (!makeLargeDocument(large, int64_t{3} << 30)) {
        std::fprintf(stderr, "the large document could not be written to %s\n", large.c_str());
        return 2;
    }
    benchmark::RegisterBenchmark("ReadLargeStream/3GiB", ReadLargeStream, large)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    const char *dir = std::getenv("KUVET_CFB_DOCS");
    std::vector<fs::path> docs;
    if (dir == nullptr)
        std::fprintf(stderr, "KUVET_CFB_DOCS names no folder of compound documents (run.sh "
                             "makes one): only the large case runs\n");
    else
        for (const auto &e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() == ".cfb")
                docs.push_back(e.path());
    std::sort(docs.begin(), docs.end(), [](const fs::path &a, const fs::path &b) {
        return fs::file_size(a) < fs::file_size(b);
    });
    for (const fs::path &doc : docs)
        benchmark::RegisterBenchmark(("ReadEveryStream/" + doc.filename().string()).c_str(),
                                     ReadEveryStream, doc.string())
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink(large.c_str());
    return 0;
}
