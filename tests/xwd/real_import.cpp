/*
 * Drives the built library through its exported functions, loading it at the first call and
 * keeping one setup handle for all later imports. A failed load is remembered as text, and the
 * import and reason functions check it before touching the library. RealImportBytes wraps
 * RealImport with temporary files, and RealLastReason is meant to be called after an import,
 * before another one replaces the reason.
 */
#include "xwd/real_import.h"

#include <kuvet/status.h>
#include <kuvet/types.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace kv::test {

namespace {

using ImportFn = int32_t(intptr_t, const char *, const char *, const char *, INTERPRETSTRUCT *);
using EscapeFn = int32_t(uintptr_t, int32_t, int32_t, intptr_t, intptr_t, intptr_t);
using CreateFn = uintptr_t(intptr_t, intptr_t, intptr_t, intptr_t);

constexpr int32_t kExtendedFormatsOption = 83;

// A non-empty `error` is the sign that the pointers must not be used. The library is never closed,
// so they stay valid until the process ends.
struct LoadedFilter {
    void *library = nullptr;
    ImportFn *import = nullptr;
    EscapeFn *escape = nullptr;
    uintptr_t setup = 0;
    std::string error;

    LoadedFilter() {
        // RTLD_NOW makes unresolved symbols fail here rather than in the middle of an import;
        // RTLD_LOCAL keeps the library's symbols out of other libraries' lookups.
        library = dlopen(KUVET_LIB_DIR "/libkuvet.so", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            error = dlerror();
            return;
        }
        import = reinterpret_cast<ImportFn *>(dlsym(library, "ImportFile"));
        escape = reinterpret_cast<EscapeFn *>(dlsym(library, "xEscapeSetup"));
        LIBRECORD record{};
        // CreateSetup is found by name in the export list that this call fills in, not through
        // dlsym.
        reinterpret_cast<void (*)(LIBRECORD *)>(dlsym(library, "fltLoadPointers"))(&record);
        for (int i = 0; i < record.nExports; ++i)
            if (std::strcmp(record.pExports[i].name, "CreateSetup") == 0)
                setup = reinterpret_cast<CreateFn *>(record.pExports[i].address)(0, 0, 0, 0);
        if (import == nullptr || escape == nullptr || setup == 0)
            error = "libkuvet.so lacks its entry points";
    }
};

// Built once, at the first call; a failed load is not tried again.
LoadedFilter &Filter() {
    static LoadedFilter filter;
    return filter;
}

} // namespace

std::string RealFilterError() {
    return Filter().error;
}

// If the filter did not load, the result keeps its zero codes and empty text.
RealReason RealLastReason() {
    RealReason out;
    if (!Filter().error.empty())
        return out;
    KUVETREASON reason{};
    out.reason = reinterpret_cast<int32_t (*)(KUVETREASON *)>(
        dlsym(Filter().library, "GetLastReason"))(&reason);
    out.error = reason.nErrno;
    out.text = reason.szText;
    return out;
}

// The process id keeps parallel test processes apart, but the same name within one process gives
// the same path.
std::string WorkPath(const std::string &name) {
    return std::string(KUVET_TEST_WORK_DIR) + "/" + std::to_string(getpid()) + "-" + name;
}

int32_t RealImport(const std::string &in, const std::string &format, const std::string &out,
                   bool extended) {
    LoadedFilter &filter = Filter();
    if (!filter.error.empty())
        return -1000;
    // Set before each import, on or off, because the shared setup could otherwise carry over the
    // previous call's choice.
    const uint32_t option = extended ? 1 : 0;
    filter.escape(filter.setup, kExtendedFormatsOption, 4, reinterpret_cast<intptr_t>(&option), 0,
                  0);
    HOSTSTATUS host{};
    INTERPRETSTRUCT interpret{};
    interpret.hSetup = filter.setup;
    interpret.lpHostStatus = &host;
    return filter.import(0, format.c_str(), out.c_str(), in.c_str(), &interpret);
}

int32_t RealImportBytes(const std::vector<uint8_t> &file, const std::string &format,
                        std::string *output, bool extended) {
    const std::string in = WorkPath("in.xwd");
    const std::string out = WorkPath("out." + format);
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the import opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()),
               static_cast<std::streamsize>(file.size()));
    const int32_t status = RealImport(in, format, out, extended);
    // If the import wrote no file, the read yields nothing and `output` ends up empty.
    std::ifstream result(out, std::ios::binary);
    output->assign(std::istreambuf_iterator<char>(result), std::istreambuf_iterator<char>());
    std::remove(in.c_str());
    std::remove(out.c_str());
    return status;
}

} // namespace kv::test
