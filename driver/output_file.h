// The file the picture goes to: a path, standard output ("-") or a
// descriptor the host owns ("fd:N").
//
// A path that names a regular file, or nothing yet, is written through a
// temporary file beside it that replaces the target only on commit(), so a
// picture that fails leaves the target as it was.  Anything else (a device,
// a FIFO, standard output, a host descriptor) is written directly and never
// renamed or removed: a temporary file "beside" /dev/null would replace it.
#ifndef KUVET_DRIVER_OUTPUT_FILE_H
#define KUVET_DRIVER_OUTPUT_FILE_H

#include "driver/sentences.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

namespace vordel {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { discard(); }

    // 0, DRV_ERR_CREATE when the output cannot be opened or created, or
    // DRV_ERR_NO_MEMORY.
    int16_t open(const char *target);
    bool isOpen() const { return fd_ >= 0; }

    // Buffered; a failure is remembered (failed()) and later writes are
    // dropped, so callers check once per band rather than per byte.
    void write(const void *data, size_t size);
    bool flush();
    bool failed() const { return failed_; }

    // Flushes, closes and renames a temporary file onto the target.
    // 0, or DRV_ERR_WRITE (then nothing is left under the target's name
    // that was not there before).
    int16_t commit();
    // Closes and removes a temporary file; a direct output keeps what it got.
    void discard();

    // The first system call that failed since open(): its errno (0 when none
    // failed) and what the driver was doing ("cannot write out.png").
    int systemErrno() const { return sysErrno_; }
    const char *systemWhat() const { return sysWhat_; }
    // A failure of something the picture needed besides the output (a
    // temporary file of the driver's): kept as the first failure, told as
    // `what` (which names its own file).
    void noteSystemFailure(int error, const char *what);

  private:
    // Keeps errno and what was being done at the first failure (worded by
    // driver/sentences.h); false, for returns.
    bool noteFailure(Doing doing);
    bool writeAll(const uint8_t *data, size_t size);
    int16_t openDescriptor(int fd);
    int16_t openPath(const char *path);
    int16_t createTemporary(const char *path, const struct ::stat *existing);
    void release();

    static constexpr size_t kBufferSize = 64 * 1024;
    int fd_ = -1;
    bool temporary_ = false;
    bool failed_ = false;
    uint8_t *buffer_ = nullptr;
    size_t used_ = 0;
    char target_[PATH_MAX] = {};
    char tempPath_[PATH_MAX] = {};
    char label_[PATH_MAX] = {}; // the output as messages name it
    int sysErrno_ = 0;
    char sysWhat_[PATH_MAX + 64] = {};
};

} // namespace vordel

#endif
