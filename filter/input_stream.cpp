#include "filter/input_stream.h"

#include <kuvet/memory.h>
#include <kuvet/stream.h>

namespace kv::filter {

InputStream::InputStream(const char *path, QELIOPROC procedure, intptr_t source, uintptr_t memory) {
    QELOPENSTRUCT descriptor{};
    if (procedure != nullptr) {
        descriptor.source = source;
        descriptor.ioProc = procedure;
        stream_ = qelOpen(path, &descriptor, QEL_MODE_READ);
        return;
    }
    const bool pathEmpty = path == nullptr || path[0] == '\0';
    if (memory == 0 || !pathEmpty) {
        stream_ = qelOpen(path, nullptr, QEL_MODE_READ);
        return;
    }
    lockedData_ = GlobalLock(memory);
    lockedHandle_ = memory;
    descriptor.source = reinterpret_cast<intptr_t>(&lockedData_);
    descriptor.size = static_cast<int32_t>(GlobalSize(memory));
    stream_ = qelOpen(nullptr, &descriptor, QEL_MODE_READ);
}

InputStream::~InputStream() {
    if (stream_ != 0)
        qelClose(stream_);
    if (lockedHandle_ != 0)
        GlobalUnlock(lockedHandle_);
}

} // namespace kv::filter
