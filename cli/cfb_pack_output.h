// Where kuvet cfb pack writes the document, and how.  PackOutput is the
// target: a temporary file beside a regular target that replaces it at the
// end, or (for standard output, a device, a FIFO) an unnamed temporary file
// copied there.  DocumentFile is the host's own I/O procedure over that
// file's descriptor: the writer's many small appends gather in a large
// buffer that goes to the file in few big writes, and its seeks back (mini
// sectors, the header) cost nothing until they leave the buffered span.
#ifndef KUVET_CLI_CFB_PACK_OUTPUT_H
#define KUVET_CLI_CFB_PACK_OUTPUT_H

#include "cli/replacement_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kv::cli {

class PackOutput {
  public:
    PackOutput() = default;
    PackOutput(const PackOutput &) = delete;
    PackOutput &operator=(const PackOutput &) = delete;
    ~PackOutput() { discard(); }

    // false with the sentence in error when the output cannot be had.
    bool open(const std::string &target, bool force, std::string &error);
    // Where the document is written.
    int fd() const { return direct_ ? fd_ : replacement_.fd(); }

    // The whole document to the target, synced first when it replaces a
    // file, as convert does (driver/replacement.h).
    bool commit(std::string &error);
    void discard();

  private:
    bool copyOut(std::string &error);

    std::string target_;
    ReplacementFile replacement_;
    int fd_ = -1;    // the unnamed temporary file of a direct target
    int named_ = -1; // the descriptor the target names ('-', /dev/stdout, ...)
    bool direct_ = false;
};

class DocumentFile {
  public:
    explicit DocumentFile(int fd, size_t bufferSize = size_t{4} << 20);
    DocumentFile(const DocumentFile &) = delete;
    DocumentFile &operator=(const DocumentFile &) = delete;

    // QELIOPROC: the descriptor's source is the DocumentFile.
    static intptr_t procedure(intptr_t first, int32_t operation, intptr_t a, intptr_t b);

    // Writes out what is buffered; false once any write to the file failed
    // (errno tells why).
    bool flush();
    bool failed() const { return failed_; }
    int failedErrno() const { return failedErrno_; } // why the first write failed

  private:
    int32_t write(const uint8_t *data, int64_t count);
    int32_t read(uint8_t *data, int64_t count);
    int64_t seek(int64_t offset, int origin);
    bool writeOut(const uint8_t *data, size_t count, int64_t at);

    int fd_;
    std::unique_ptr<uint8_t[]> buffer_; // not cleared: only what was written is used
    size_t capacity_;
    int64_t bufferStart_ = 0; // file offset of buffer byte 0
    size_t buffered_ = 0;     // bytes of the buffer in use
    int64_t position_ = 0;
    int64_t size_ = 0;
    bool failed_ = false;
    int failedErrno_ = 0;
};

} // namespace kv::cli

#endif
