// The bytes of one file as the loader is fed them, in one growing block of
// at most the 2 GiB the filter's streams can address.
#ifndef KUVET_HOSTS_GDK_PIXBUF_INPUT_BYTES_H
#define KUVET_HOSTS_GDK_PIXBUF_INPUT_BYTES_H

#include <glib.h>
#include <stddef.h>

class InputBytes {
  public:
    InputBytes() = default;
    InputBytes(const InputBytes &) = delete;
    InputBytes &operator=(const InputBytes &) = delete;
    ~InputBytes() { g_free(data_); }

    // false when memory ran out or the file grew past the limit.
    bool append(const guchar *bytes, size_t count);
    // Room for `bytes` in all, so a file of known size is read without
    // copies (a larger one still grows).
    bool reserve(size_t bytes);

    const guchar *data() const { return data_; }
    size_t size() const { return size_; }

  private:
    guchar *data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

#endif
