/*
 * Opens the input by one of three routes and keeps it open for as long as the object lives. A host
 * procedure comes first, then a memory handle when the path is null or empty, then the path
 * itself. When a route yields no stream, the reason is recorded and stream_ stays 0, which the
 * caller must test. The destructor gives back whatever the constructor took.
 */
#include "filter/input_stream.h"

#include "port/last_reason.h"

#include <kuvet/memory.h>
#include <kuvet/status.h>
#include <kuvet/stream.h>

#include <cerrno>
#include <cstring>

namespace kv::xwd {

namespace {

// The system's reason when there is one (a path fopen refused), else the
// route that failed.
void explainRefusal(bool fromProcedure, bool fromMemory) {
    // The constructor clears errno before opening, so a nonzero value here arose during this
    // attempt. The memory route ignores it and gives its own sentence.
    const int error = errno;
    if (error != 0 && !fromMemory)
        kv::setReason(KUVET_REASON_INPUT_NOT_OPENED, KUVET_STATUS_INPUT_NOT_OPENED, error,
                      "the input cannot be opened: %s", std::strerror(error));
    else if (fromProcedure)
        kv::setReason(KUVET_REASON_INPUT_NOT_OPENED, KUVET_STATUS_INPUT_NOT_OPENED, 0,
                      "the host's I/O procedure did not open the input");
    else if (fromMemory)
        kv::setReason(KUVET_REASON_INPUT_NOT_OPENED, KUVET_STATUS_INPUT_NOT_OPENED, 0,
                      "the host's memory block cannot be read");
    else
        kv::setReason(KUVET_REASON_INPUT_NOT_OPENED, KUVET_STATUS_INPUT_NOT_OPENED, 0,
                      "the input cannot be opened: no file was named");
}

} // namespace

InputStream::InputStream(const char *path, QELIOPROC procedure, intptr_t source, uintptr_t memory) {
    QELOPENSTRUCT descriptor{};
    errno = 0;
    if (procedure != nullptr) {
        descriptor.source = source;
        descriptor.ioProc = procedure;
        stream_ = qelOpen(path, &descriptor, QEL_MODE_READ);
        if (stream_ == 0)
            explainRefusal(true, false);
        return;
    }
    const bool pathEmpty = path == nullptr || path[0] == '\0';
    // A named path wins over a memory handle. With neither, the open is still tried, so that its
    // failure gets a reason too.
    if (memory == 0 || !pathEmpty) {
        stream_ = qelOpen(path, nullptr, QEL_MODE_READ);
        if (stream_ == 0)
            explainRefusal(false, false);
        return;
    }
    lockedData_ = GlobalLock(memory);
    lockedHandle_ = memory;
    // The descriptor takes the address of the member, not of the block, so the variable must
    // outlive this constructor; a local would leave the stream a dangling pointer.
    descriptor.source = reinterpret_cast<intptr_t>(&lockedData_);
    descriptor.size = static_cast<int32_t>(GlobalSize(memory));
    stream_ = qelOpen(nullptr, &descriptor, QEL_MODE_READ);
    if (stream_ == 0)
        explainRefusal(false, true);
}

InputStream::~InputStream() {
    // Close before unlocking, because a memory stream reads from the locked block.
    if (stream_ != 0)
        qelClose(stream_);
    if (lockedHandle_ != 0)
        GlobalUnlock(lockedHandle_);
}

} // namespace kv::xwd
