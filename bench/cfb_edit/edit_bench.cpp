// bench_cfb_edit DOC PATH SRC: replaces stream PATH of DOC with the bytes
// of SRC through qelEdit* and one commit, and prints what it cost: bytes
// written (the process's write counter, /proc/self/io wchar), wall time and
// peak resident memory.
#include <kuvet/status.h>
#include <kuvet/storage.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

long long writtenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_cfb_edit DOC PATH SRC\n");
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const long long before = writtenBytes();
    const auto t0 = std::chrono::steady_clock::now();
    uintptr_t edit = qelEditOpen(argv[1]);
    if (edit == 0 || qelEditPutBytes(edit, argv[2], data.data(), data.size()) != 0 ||
        qelEditCommit(edit) != 0) {
        KUVETREASON r{};
        GetLastReason(&r);
        std::fprintf(stderr, "bench_cfb_edit: %s\n", r.szText);
        return 1;
    }
    qelEditClose(edit);
    const auto t1 = std::chrono::steady_clock::now();
    const long long after = writtenBytes();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%lld %.4f %ld\n", after - before, std::chrono::duration<double>(t1 - t0).count(),
                usage.ru_maxrss);
    return 0;
}
