// The file kuvet cfb pack writes a document into, as the host's own I/O
// procedure: the writer's many small appends gather in a large buffer that
// goes to the file in few big writes, and its seeks back (mini sectors, the
// header) cost nothing until they leave the buffered span.
#ifndef KUVET_CLI_CFB_OUTPUT_H
#define KUVET_CLI_CFB_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kv::cli {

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
