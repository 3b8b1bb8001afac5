#include "hosts/gdk-pixbuf/pixbuf_sink.h"

#include <string.h>

bool PixbufSink::begin(const DRVMEMORYPICTURE &picture) {
    pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.nWidth, picture.nHeight);
    if (pixbuf_ == nullptr) {
        outOfMemory_ = true;
        return false;
    }
    // Rows not drawn yet (an incremental viewer shows them) are black.
    gdk_pixbuf_fill(pixbuf_, 0x000000FF);
    indexed_ = picture.nBytesPerPixel == 1;
    if (indexed_ && picture.lpColorTable != nullptr) {
        int colors = picture.nColors < 256 ? picture.nColors : 256;
        memcpy(table_, picture.lpColorTable, size_t(colors) * 3);
    }
    if (prepared_ != nullptr)
        prepared_(pixbuf_, nullptr, userData_);
    return true;
}

bool PixbufSink::rows(int first, int count, const uint8_t *data, size_t stride) {
    const int width = gdk_pixbuf_get_width(pixbuf_);
    const int rowstride = gdk_pixbuf_get_rowstride(pixbuf_);
    guchar *pixels = gdk_pixbuf_get_pixels(pixbuf_);
    for (int r = 0; r < count; ++r) {
        const uint8_t *src = data + size_t(r) * stride;
        guchar *dst = pixels + size_t(first + r) * size_t(rowstride);
        if (!indexed_) {
            memcpy(dst, src, size_t(width) * 3);
            continue;
        }
        for (int x = 0; x < width; ++x)
            memcpy(dst + 3 * size_t(x), table_[src[x]], 3);
    }
    if (updated_ != nullptr)
        updated_(pixbuf_, 0, first, width, count, userData_);
    return true;
}
