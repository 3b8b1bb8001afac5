/*
 * Turns XWD bytes held in memory into either a short description or a decoded picture, through the
 * entries of the loaded library. describe() and decode() start alike: they fetch the entries,
 * refuse oversized input and wrap the bytes in a MemoryInput that lives on the stack for that one
 * call. During decode() the import pulls bytes through memoryReadProcedure and pushes the picture
 * through sinkBegin and sinkRows into the caller's sink. A nonzero status becomes text through
 * lastReason.
 */
#include "hosts/common/filter_host.h"

#include "hosts/common/library.h"
#include "hosts/common/memory_input.h"

#include <kuvet/filter.h>
#include <kuvet/types.h>
#include <kuvet/visual.h>

namespace kv::host {
namespace {

// The library's sentence for the failure this thread just had.
std::string lastReason(const FilterEntries &filter, int32_t status) {
    KUVETREASON why{};
    filter.getLastReason(&why);
    if (why.szText[0] != '\0')
        return why.szText;
    return "the XWD file could not be read (status " + std::to_string(status) + ")";
}

bool inputFits(size_t size, std::string &reason) {
    if (size <= kMaxMemoryInput)
        return true;
    reason = "XWD files larger than 2 GiB cannot be read";
    return false;
}

// The import's output: the driver's callbacks forwarded to the sink.
int32_t sinkBegin(void *context, const DRVMEMORYPICTURE *picture) {
    // The sense flips here: the sink's true becomes status 0, and its false becomes 1, which stops
    // the import.
    return static_cast<PictureSink *>(context)->begin(*picture) ? 0 : 1;
}

int32_t sinkRows(void *context, int32_t first, int32_t count, const uint8_t *rows, size_t stride) {
    return static_cast<PictureSink *>(context)->rows(first, count, rows, stride) ? 0 : 1;
}

// One setup block for one decode, so threads never share one.
class Setup {
  public:
    explicit Setup(const FilterEntries &filter) : filter_(filter) {
        handle_ = filter.createSetup(0, 0, 0, 0);
    }
    ~Setup() {
        // A zero handle means creation failed, so there is nothing to destroy.
        if (handle_ != 0)
            filter_.destroySetup(handle_);
    }
    // A copy would destroy the same handle a second time.
    Setup(const Setup &) = delete;
    Setup &operator=(const Setup &) = delete;
    uintptr_t handle() const { return handle_; }

    void option(int32_t code, intptr_t data) {
        filter_.escapeSetup(handle_, code, KUVET_OPTION_LENGTH, data, 0, 0);
    }

  private:
    const FilterEntries &filter_;
    uintptr_t handle_ = 0;
};

} // namespace

bool hasSignature(const uint8_t *data, size_t size) {
    // The size test comes first, so an input of 7 bytes gives false without data[7] being read.
    return size >= kSignatureBytes && data[4] == 0 && data[5] == 0 && data[6] == 0 && data[7] == 7;
}

bool Description::indexed() const {
    // Up to depth 8 an index fits one byte (0 to 255); at depth 12 the answer is false whatever
    // the class.
    return KuvetVisualClassIndexed(uint32_t(visualClass)) != 0 && depth <= 8;
}

bool filterReady(std::string &reason) {
    return filterLibrary(reason) != nullptr;
}

bool describe(const uint8_t *data, size_t size, Description &description, std::string &reason) {
    const FilterEntries *filter = filterLibrary(reason);
    if (filter == nullptr || !inputFits(size, reason))
        return false;
    MemoryInput input{data, size};
    XWDINFO info{};
    info.lSize = sizeof info;
    int32_t status = filter->getFileInfoEx("", &info, reinterpret_cast<intptr_t>(&input),
                                           &memoryReadProcedure, KUVET_INFO_EXTENDED_FORMATS);
    if (status != 0) {
        reason = lastReason(*filter, status);
        return false;
    }
    // Written only on success; after a failure the caller's description is unchanged.
    description.width = int(info.nWidth);
    description.height = int(info.nHeight);
    description.depth = int(info.nDepth);
    description.visualClass = int(info.nVisualClass);
    return true;
}

bool decode(const uint8_t *data, size_t size, PictureSink &sink, std::string &reason) {
    const FilterEntries *filter = filterLibrary(reason);
    if (filter == nullptr || !inputFits(size, reason))
        return false;
    Setup setup(*filter);
    if (setup.handle() == 0) {
        reason = "out of memory";
        return false;
    }
    // The extended formats (GrayScale, DirectColor, 16- and 32-bit pixels)
    // are read, as kuvet convert reads them.
    uint32_t extended = 1;
    // This option passes the address of its value, the next one the procedure itself.
    setup.option(KUVET_OPTION_EXTENDED_FORMATS, reinterpret_cast<intptr_t>(&extended));
    setup.option(KUVET_OPTION_HOST_IO, reinterpret_cast<intptr_t>(&memoryReadProcedure));

    MemoryInput input{data, size};
    DRVMEMORYOUTPUT output{sizeof output, &sink, &sinkBegin, &sinkRows};
    HOSTSTATUS host{}; // no status procedure: nothing to show, nothing to cancel
    INTERPRETSTRUCT interpret{};
    interpret.hSetup = setup.handle();
    interpret.dwDeviceParam = reinterpret_cast<intptr_t>(&output);
    interpret.lpHostStatus = &host;
    interpret.dwIOSource = reinterpret_cast<intptr_t>(&input);
    int32_t status = filter->importFile(0, KUVET_MEMORY_OUTPUT, "", "", &interpret);
    if (status == 0)
        return true;
    // The text is copied before setup's destructor calls into the library again. The sink may
    // already hold some rows, so its picture counts only when decode() returns true.
    reason = lastReason(*filter, status);
    return false;
}

} // namespace kv::host
