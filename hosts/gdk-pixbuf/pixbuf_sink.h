// A GdkPixbuf filled from the filter's in-memory output: indices are
// looked up in the colour table, RGB rows are copied, and the loader hears
// of the pixbuf when it is made and of every band when it is filled.
#ifndef KUVET_HOSTS_GDK_PIXBUF_PIXBUF_SINK_H
#define KUVET_HOSTS_GDK_PIXBUF_PIXBUF_SINK_H

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "hosts/common/filter_host.h"

class PixbufSink final : public kv::host::PictureSink {
  public:
    PixbufSink(GdkPixbufModulePreparedFunc prepared, GdkPixbufModuleUpdatedFunc updated,
               gpointer userData)
        : prepared_(prepared), updated_(updated), userData_(userData) {}
    PixbufSink(const PixbufSink &) = delete;
    PixbufSink &operator=(const PixbufSink &) = delete;
    ~PixbufSink() {
        if (pixbuf_ != nullptr)
            g_object_unref(pixbuf_);
    }

    bool begin(const DRVMEMORYPICTURE &picture) override;
    bool rows(int first, int count, const uint8_t *data, size_t stride) override;

    bool outOfMemory() const { return outOfMemory_; }
    // The finished pixbuf (a new reference), or null.
    GdkPixbuf *take() {
        GdkPixbuf *pixbuf = pixbuf_;
        pixbuf_ = nullptr;
        return pixbuf;
    }

  private:
    GdkPixbufModulePreparedFunc prepared_;
    GdkPixbufModuleUpdatedFunc updated_;
    gpointer userData_;
    GdkPixbuf *pixbuf_ = nullptr;
    uint8_t table_[256][3] = {};
    bool indexed_ = false;
    bool outOfMemory_ = false;
};

#endif
