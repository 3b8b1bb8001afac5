#include "hosts/gdk-pixbuf/pixbuf_sink.h"

#include <string.h>

namespace {

void freePixels(guchar *pixels, gpointer) {
    g_free(pixels);
}

} // namespace

bool PixbufSink::begin(const DRVMEMORYPICTURE &picture) {
    // Rows not drawn yet (an incremental viewer shows them) are black. The
    // zeroed pages of a large calloc are untouched until a row is drawn, so
    // a header that claims a huge picture costs no more than what its
    // raster really holds (filling the pixbuf would touch all of it first).
    const int rowstride = (picture.nWidth * 3 + 3) & ~3;
    guchar *pixels =
        static_cast<guchar *>(g_try_malloc0_n(size_t(picture.nHeight), size_t(rowstride)));
    if (pixels != nullptr)
        pixbuf_ = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, 8, picture.nWidth,
                                           picture.nHeight, rowstride, freePixels, nullptr);
    if (pixbuf_ == nullptr) {
        g_free(pixels);
        outOfMemory_ = true;
        return false;
    }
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
