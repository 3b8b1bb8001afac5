/*
 * Stores rows in arrival order, first in one memory block and then, batch by batch, in a temporary
 * file, and reads them back in the same order. The caller goes through begin(), append() for each
 * row, startReading() and then next(). The file and its buffer are set up only by the first row
 * that does not fit in memory. One buffer serves both directions, so startReading() must write out
 * the last partial batch before next() refills it.
 */
#include "driver/held_rows.h"

#include "driver/output_file.h"
#include "port/write_all.h"

#include <kuvet/driver.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace vordel {
namespace {

constexpr size_t kFileBufferBytes = 256 * 1024;

const char *temporaryDirectory() {
    const char *dir = getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

} // namespace

bool HeldRows::begin(size_t rowBytes, int rows) {
    release();
    rowBytes_ = rowBytes;
    // rowBytes must not be zero. With rows of 3000 bytes, 4194304 / 3000 gives 1398 rows in
    // memory; a row larger than the bound still gets one slot, and a shorter picture allocates
    // only its own rows.
    size_t fit = kMemoryBound / rowBytes;
    if (fit < 1)
        fit = 1;
    memoryRows_ = int(fit < size_t(rows) ? fit : size_t(rows));
    memory_ = static_cast<uint8_t *>(malloc(size_t(memoryRows_) * rowBytes));
    return memory_ != nullptr;
}

bool HeldRows::failed(Doing doing) {
    if (report_ != nullptr) {
        char what[PATH_MAX + 64];
        temporaryFailure(what, sizeof what, doing, temporaryDirectory());
        report_->noteSystemFailure(errno, what);
    }
    return false;
}

// An unnamed file where the file system allows one, else a named one that
// is unlinked at once.
bool HeldRows::openFile() {
    const char *dir = temporaryDirectory();
    if (fd_ < 0)
        fd_ = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        char path[4096];
        const int n = snprintf(path, sizeof path, "%s/vordel-rows-XXXXXX", dir);
        // A truncated template would lose the XXXXXX ending that mkostemp needs.
        if (n < 0 || size_t(n) >= sizeof path)
            return false;
        fd_ = mkostemp(path, O_CLOEXEC);
        if (fd_ < 0)
            return failed(Doing::kMake);
        unlink(path);
    }
    fileBufferRows_ = kFileBufferBytes / rowBytes_;
    if (fileBufferRows_ < 1)
        fileBufferRows_ = 1;
    fileBuffer_ = static_cast<uint8_t *>(malloc(fileBufferRows_ * rowBytes_));
    return fileBuffer_ != nullptr;
}

bool HeldRows::flushFile() {
    const bool ok = kv::writeAll(fd_, fileBuffer_, buffered_ * rowBytes_);
    buffered_ = 0;
    return ok || failed(Doing::kWrite);
}

int16_t HeldRows::append(const uint8_t *row) {
    if (rows_ < memoryRows_) {
        memcpy(memory_ + size_t(rows_) * rowBytes_, row, rowBytes_);
        ++rows_;
        return 0;
    }
    // openFile() leaves fd_ open when just the buffer allocation failed, which is how the two
    // error codes are told apart.
    if (fileBuffer_ == nullptr && !openFile())
        return fd_ >= 0 ? DRV_ERR_NO_MEMORY : DRV_ERR_WRITE;
    memcpy(fileBuffer_ + buffered_ * rowBytes_, row, rowBytes_);
    ++rows_;
    if (++buffered_ == fileBufferRows_ && !flushFile())
        return DRV_ERR_WRITE;
    return 0;
}

int16_t HeldRows::startReading() {
    read_ = 0;
    if (fd_ < 0)
        return 0;
    // The flush leaves buffered_ and bufferPos_ equal at 0, which makes the first file row trigger
    // a read.
    if (buffered_ > 0 && !flushFile())
        return DRV_ERR_WRITE;
    return lseek(fd_, 0, SEEK_SET) == 0 ? 0 : DRV_ERR_WRITE;
}

const uint8_t *HeldRows::next() {
    if (read_ >= rows_)
        return nullptr;
    if (read_ < memoryRows_)
        return memory_ + size_t(read_++) * rowBytes_;
    if (bufferPos_ == buffered_) {
        const size_t left = size_t(rows_ - read_);
        // With 1500 rows, 1398 of them in memory, and batches of 87, the reads take 87 rows and
        // then the remaining 15.
        buffered_ = left < fileBufferRows_ ? left : fileBufferRows_;
        bufferPos_ = 0;
        if (!kv::readAll(fd_, fileBuffer_, buffered_ * rowBytes_)) {
            failed(Doing::kRead);
            return nullptr;
        }
    }
    ++read_;
    return fileBuffer_ + (bufferPos_++) * rowBytes_;
}

void HeldRows::release() {
    free(memory_);
    memory_ = nullptr;
    free(fileBuffer_);
    fileBuffer_ = nullptr;
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    rows_ = memoryRows_ = read_ = 0;
    buffered_ = bufferPos_ = fileBufferRows_ = 0;
}

} // namespace vordel
