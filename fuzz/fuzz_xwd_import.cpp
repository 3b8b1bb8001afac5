// The whole XWD import of one input: GetFileInfo, then ImportFile with the
// extended formats off and on, each from a memory handle in the host's
// memory-image form (the bytes, then one 0xFF end marker), drawn by the real
// vordel.flt into a trace on /dev/null.
//
// The filter is linked into this program, so it loads the vordel.flt that
// lies beside it (build/fuzz).  That driver carries coverage counters; it is
// opened once here and never unloaded, so the import's own load and unload
// of it only count references and the counters stay mapped.
#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/types.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

constexpr int32_t kExtendedFormatsOption = 83;

// Answers every poll with "go on", so the progress and error paths run.
intptr_t hostStatus(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return 0;
}

uintptr_t memoryImage(const uint8_t *data, size_t size) {
    const uintptr_t handle = GlobalAlloc(GHND, static_cast<uint32_t>(size + 1));
    auto *block = static_cast<uint8_t *>(GlobalLock(handle));
    if (block == nullptr)
        std::abort();
    std::memcpy(block, data, size);
    block[size] = 0xFF;
    GlobalUnlock(handle);
    return handle;
}

void fileInfo(uintptr_t image) {
    FILEINFO record{};
    record.lSize = sizeof record;
    GetFileInfo("", &record, static_cast<intptr_t>(image), nullptr);
}

void import(uintptr_t image, uint32_t extended) {
    const uintptr_t setup = xCreateSetup(0, 0, 0, 0);
    if (setup == 0)
        std::abort();
    xEscapeSetup(setup, kExtendedFormatsOption, 4, reinterpret_cast<intptr_t>(&extended), 0, 0);
    HOSTSTATUS host{};
    host.pfnStatus = hostStatus;
    host.hFileData = image;
    INTERPRETSTRUCT interpret{};
    interpret.hSetup = setup;
    interpret.lpHostStatus = &host;
    ImportFile(0, "trace", "/dev/null", "", &interpret);
    xDestroySetup(setup);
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x7FFFFFF0u)
        return 0;
    const uintptr_t image = memoryImage(data, size);
    fileInfo(image);
    import(image, 0);
    import(image, 1);
    GlobalFree(image);
    return 0;
}
