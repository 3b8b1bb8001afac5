// What the desktop image loaders (the gdk-pixbuf module, the Qt plugin)
// share: libkuvet.so loaded once per process by an absolute path, and one
// XWD picture decoded from bytes in memory through the driver's in-memory
// output.  Everything runs on the calling thread; any number of threads may
// decode at once, each with a setup block of its own.
#ifndef KUVET_HOSTS_COMMON_FILTER_HOST_H
#define KUVET_HOSTS_COMMON_FILTER_HOST_H

#include <kuvet/driver.h>

#include <stddef.h>
#include <stdint.h>
#include <string>

namespace kv::host {

// The XWD signature every dump the filter reads starts with: file version 7
// at offset 4, big-endian.  Needs the first kSignatureBytes bytes.
inline constexpr size_t kSignatureBytes = 8;
bool hasSignature(const uint8_t *data, size_t size);

// What a file says it is, from its header alone.
struct Description {
    int width = 0;
    int height = 0;
    int depth = 0;
    int visualClass = 0;
    // True when the picture will arrive as indices with a colour table.
    bool indexed() const;
};

// Receives the decoded picture (see DRVMEMORYOUTPUT in kuvet/driver.h).
// Returning false stops the import.
class PictureSink {
  public:
    virtual bool begin(const DRVMEMORYPICTURE &picture) = 0;
    virtual bool rows(int first, int count, const uint8_t *data, size_t stride) = 0;

  protected:
    ~PictureSink() = default;
};

// True when libkuvet.so is loaded; else false with the reason (a missing
// library is no fault of the file).
bool filterReady(std::string &reason);

// Each returns true on success, or false with the library's sentence in
// `reason`.  describe() succeeds only for a header the import accepts (with
// the extended formats, as decode() reads them) and reads nothing past it;
// decode() needs the whole file in `data`.
bool describe(const uint8_t *data, size_t size, Description &description, std::string &reason);
bool decode(const uint8_t *data, size_t size, PictureSink &sink, std::string &reason);

} // namespace kv::host

#endif
