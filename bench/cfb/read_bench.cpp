// Reading every stream of large compound documents through libkuvet.so in
// 4 KiB reads, as a host does: open the container and the root storage, walk
// the tree with qelEnumStorage, open each stream by name, read it to its end.
// The documents are the files of the folder named by KUVET_CFB_DOCS (run.sh
// makes them with the corpus recipe).
#include <kuvet/storage.h>
#include <kuvet/stream.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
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

} // namespace

int main(int argc, char **argv) {
    const char *dir = std::getenv("KUVET_CFB_DOCS");
    if (dir == nullptr) {
        std::fprintf(stderr,
                     "set KUVET_CFB_DOCS to a folder of compound documents (run.sh does)\n");
        return 2;
    }
    std::vector<fs::path> docs;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".cfb")
            docs.push_back(e.path());
    // The smallest document runs first, so the results read in order of size.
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
    return 0;
}
