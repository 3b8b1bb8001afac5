// The stream an import or GetFileInfo reads: the host's I/O procedure when
// it gives one, else a memory handle when it names no file, else the file.
#ifndef KUVET_FILTER_INPUT_STREAM_H
#define KUVET_FILTER_INPUT_STREAM_H

#include <kuvet/types.h>

#include <cstdint>

namespace kv::xwd {

class InputStream {
  public:
    // procedure and source: the host's I/O procedure and its source value;
    // memory: a memory handle in the memory-image form, read when path is
    // null or empty.  stream() is 0 when nothing opened.
    InputStream(const char *path, QELIOPROC procedure, intptr_t source, uintptr_t memory);
    ~InputStream();
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;

    uintptr_t stream() const { return stream_; }

  private:
    uintptr_t stream_ = 0;
    uintptr_t lockedHandle_ = 0; // the memory handle, locked while the stream reads it
    void *lockedData_ = nullptr; // the memory stream reads the block through this variable
};

} // namespace kv::xwd

#endif
