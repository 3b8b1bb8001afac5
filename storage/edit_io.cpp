// The system's writes for an edited document (tests put their own in).
#include "storage/edit_document.h"

#include <unistd.h>

namespace kv::storage {
namespace {

ssize_t systemWrite(void *, int fd, const void *bytes, size_t count, off_t offset) {
    return pwrite(fd, bytes, count, offset);
}

int systemSync(void *, int fd) {
    return fsync(fd);
}

} // namespace

EditIo systemEditIo() {
    return EditIo{systemWrite, systemSync, nullptr};
}

} // namespace kv::storage
