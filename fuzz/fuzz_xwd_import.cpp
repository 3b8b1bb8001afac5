// The whole XWD import of one input, as a host runs it: GetFileInfo, then
// ImportFile with the extended formats off and on, drawn by the real
// vordel.flt as a trace.  Each is done twice, from a memory handle in the
// host's memory-image form (the bytes, then one 0xFF end marker) and
// through a host I/O procedure (option 81) over the same bytes: the two
// routes must give the same information, status and trace.  One more
// import draws the picture as PNG, PPM or PAM into /dev/null.
//
// The filter is linked into this program, so it loads the vordel.flt that
// lies beside it (build/fuzz).  That driver carries coverage counters; it is
// opened once here and never unloaded, so the import's own load and unload
// of it only count references and the counters stay mapped.
#include "fuzz_check.h"
#include "host_file.h"

#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/stream.h>
#include <kuvet/types.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int32_t kHostIoOption = 81;
constexpr int32_t kExtendedFormatsOption = 83;

// Answers every poll with "go on", so the progress and error paths run.
intptr_t hostStatus(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return 0;
}

uintptr_t memoryImage(const uint8_t *data, size_t size) {
    const uintptr_t handle = GlobalAlloc(GHND, static_cast<uint32_t>(size + 1));
    auto *block = static_cast<uint8_t *>(GlobalLock(handle));
    FUZZ_CHECK(block != nullptr);
    std::memcpy(block, data, size);
    block[size] = 0xFF;
    GlobalUnlock(handle);
    return handle;
}

// A trace target the driver writes through "fd:N", emptied for each import.
struct Trace {
    int fd = -1;
    std::string target;

    void open(const char *name) {
        fd = memfd_create(name, 0);
        FUZZ_CHECK(fd >= 0);
        target = "fd:" + std::to_string(fd);
    }
    void clear() { FUZZ_CHECK(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0); }
    std::string text() const {
        std::string out;
        char buffer[65536];
        ssize_t n;
        for (off_t at = 0; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
            out.append(buffer, static_cast<size_t>(n));
        // The two targets differ only in their descriptor's number.
        for (size_t at; (at = out.find(target)) != std::string::npos;)
            out.replace(at, target.size(), "OUT");
        return out;
    }
};

Trace fromMemory, fromProcedure;

struct Result {
    int32_t status;
    std::string trace;
};

int32_t importInto(uint32_t extended, uintptr_t image, HostFile *file, const char *format,
                   const char *output) {
    const uintptr_t setup = xCreateSetup(0, 0, 0, 0);
    FUZZ_CHECK(setup != 0);
    xEscapeSetup(setup, kExtendedFormatsOption, 4, reinterpret_cast<intptr_t>(&extended), 0, 0);
    HOSTSTATUS host{};
    host.pfnStatus = hostStatus;
    INTERPRETSTRUCT interpret{};
    interpret.hSetup = setup;
    interpret.lpHostStatus = &host;
    if (file != nullptr) {
        xEscapeSetup(setup, kHostIoOption, 4, reinterpret_cast<intptr_t>(&hostIo), 0, 0);
        interpret.dwIOSource = reinterpret_cast<intptr_t>(file);
    } else {
        host.hFileData = image;
    }
    const int32_t status = ImportFile(0, format, output, "", &interpret);
    xDestroySetup(setup);
    return status;
}

Result import(uint32_t extended, uintptr_t image, HostFile *file, Trace &trace) {
    trace.clear();
    const int32_t status = importInto(extended, image, file, "trace", trace.target.c_str());
    return {status, trace.text()};
}

// The image encoders get the same pictures; which one takes an input is
// fixed by its size, so a finding replays.
const char *imageFormat(size_t size) {
    static const char *const formats[] = {"png:level=0", "ppm", "pam"};
    return formats[size % 3];
}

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
        std::fprintf(stderr, "fuzz_xwd_import: no driver beside the fuzzer: %s\n", dlerror());
        std::exit(1);
    }
    fromMemory.open("memory-trace");
    fromProcedure.open("procedure-trace");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x7FFFFFF0u)
        return 0;
    const uintptr_t image = memoryImage(data, size);
    HostFile file{data, static_cast<int64_t>(size)};

    FILEINFO a{}, b{};
    a.lSize = b.lSize = sizeof a;
    const int32_t infoA = GetFileInfo("", &a, static_cast<intptr_t>(image), nullptr);
    const int32_t infoB = GetFileInfo("", &b, reinterpret_cast<intptr_t>(&file), hostIo);
    FUZZ_CHECK(infoA == infoB && std::memcmp(&a, &b, sizeof a) == 0);

    for (const uint32_t extended : {0u, 1u}) {
        const Result m = import(extended, image, nullptr, fromMemory);
        const Result p = import(extended, 0, &file, fromProcedure);
        if (m.status != p.status || m.trace != p.trace)
            std::fprintf(stderr, "memory handle: %d\n%s\nI/O procedure: %d\n%s\n", m.status,
                         m.trace.c_str(), p.status, p.trace.c_str());
        FUZZ_CHECK(m.status == p.status);
        FUZZ_CHECK(m.trace == p.trace);
    }
    importInto(1, image, nullptr, imageFormat(size), "/dev/null");
    GlobalFree(image);
    return 0;
}
