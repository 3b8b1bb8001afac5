// gdk-pixbuf loader module for X Window Dumps: a host of the kuvet filter.
// The whole file is buffered first (XY dumps are read plane by plane, so
// no row can be drawn before the last plane arrived); then the filter's
// in-memory output fills the pixbuf band by band, announcing each band to
// the loader, all on the thread that called the module.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "hosts/common/filter_host.h"
#include "hosts/common/library.h"
#include "hosts/common/memory_input.h"
#include "hosts/gdk-pixbuf/input_bytes.h"
#include "hosts/gdk-pixbuf/pixbuf_sink.h"

#include <new>
#include <stdio.h>
#include <sys/stat.h>

// Where the install puts libkuvet.so, from this module's install folder.
const char *const kv::host::kLibraryFromModule = KUVET_HOST_LIBRARY_FROM_MODULE;

namespace {

using kv::host::Description;

void setError(GError **error, GdkPixbufError code, const std::string &reason) {
    g_set_error(error, GDK_PIXBUF_ERROR, code, "XWD: %s", reason.c_str());
}

void tooBig(GError **error) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "XWD: not enough memory to hold the file");
}

// The picture from whole bytes; the callbacks may be null (one-shot load).
GdkPixbuf *decodeBytes(const InputBytes &bytes, GdkPixbufModuleSizeFunc sizeFunc,
                       GdkPixbufModulePreparedFunc preparedFunc,
                       GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError **error) {
    std::string reason;
    if (!kv::host::filterReady(reason)) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, reason);
        return nullptr;
    }
    Description description;
    if (!kv::host::describe(bytes.data(), bytes.size(), description, reason)) {
        setError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, reason);
        return nullptr;
    }
    if (sizeFunc != nullptr) {
        int width = description.width, height = description.height;
        sizeFunc(&width, &height, userData);
        if (width == 0 || height == 0) {
            setError(error, GDK_PIXBUF_ERROR_FAILED, "the caller asked for no picture");
            return nullptr;
        }
    }
    PixbufSink sink(preparedFunc, updatedFunc, userData);
    if (!kv::host::decode(bytes.data(), bytes.size(), sink, reason)) {
        if (sink.outOfMemory())
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                "XWD: not enough memory for the picture");
        else
            setError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, reason);
        return nullptr;
    }
    return sink.take();
}

GdkPixbuf *loadFile(FILE *file, GError **error) {
    InputBytes bytes;
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        uint64_t(st.st_size) <= kv::host::kMaxMemoryInput)
        bytes.reserve(size_t(st.st_size) + 1); // + 1: the end is seen without growing
    guchar chunk[64 * 1024];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        if (!bytes.append(chunk, got)) {
            tooBig(error);
            return nullptr;
        }
    if (ferror(file)) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "XWD: the file could not be read");
        return nullptr;
    }
    return decodeBytes(bytes, nullptr, nullptr, nullptr, nullptr, error);
}

// One incremental load.
struct Progressive {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;
    InputBytes bytes;
};

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError **error) {
    auto *load = new (std::nothrow) Progressive;
    if (load == nullptr) {
        tooBig(error);
        return nullptr;
    }
    load->sizeFunc = sizeFunc;
    load->preparedFunc = preparedFunc;
    load->updatedFunc = updatedFunc;
    load->userData = userData;
    return load;
}

gboolean loadIncrement(gpointer context, const guchar *buffer, guint size, GError **error) {
    auto *load = static_cast<Progressive *>(context);
    if (load->bytes.append(buffer, size))
        return TRUE;
    tooBig(error);
    return FALSE;
}

gboolean stopLoad(gpointer context, GError **error) {
    auto *load = static_cast<Progressive *>(context);
    GdkPixbuf *pixbuf = decodeBytes(load->bytes, load->sizeFunc, load->preparedFunc,
                                    load->updatedFunc, load->userData, error);
    delete load;
    if (pixbuf == nullptr)
        return FALSE;
    g_object_unref(pixbuf); // the loader took its own reference when it was prepared
    return TRUE;
}

} // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
    module->load = loadFile;
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
}

// The header is big-endian with file version 7 in its second word: three
// zero bytes ('z' in the mask, as a pattern cannot hold a zero byte) and 7.
// header_size, the first word, is far below 2^24, so its first byte is zero
// too, as the MIME rule (kuvet-xwd.xml) also asks.
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
    static GdkPixbufModulePattern signature[] = {
        {(char *)"    zzz\x07", (char *)"zxxxzzz ", 100},
        {nullptr, nullptr, 0},
    };
    static const gchar *mimeTypes[] = {"image/x-xwindowdump", nullptr};
    static const gchar *extensions[] = {"xwd", nullptr};
    info->name = (gchar *)"xwd";
    info->signature = signature;
    info->description = (gchar *)"X Window Dump";
    info->mime_types = (gchar **)mimeTypes;
    info->extensions = (gchar **)extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = (gchar *)"Other";
}
}
