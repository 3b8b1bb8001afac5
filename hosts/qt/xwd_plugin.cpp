/*
 * Tells Qt whether a format name or, failing a name, a device's content is XWD, then builds the
 * handler that decodes it.
 */
#include "hosts/qt/xwd_plugin.h"

#include "hosts/common/library.h"
#include "hosts/qt/xwd_handler.h"

// Where the install puts libkuvet.so, from this module's install folder.
const char *const kv::host::kLibraryFromModule = KUVET_HOST_LIBRARY_FROM_MODULE;

QImageIOPlugin::Capabilities XwdPlugin::capabilities(QIODevice *device,
                                                     const QByteArray &format) const {
    if (format == "xwd")
        return CanRead;
    // Any other name, even "XWD", is refused without touching the device; only an empty one leads
    // to the content probe.
    if (!format.isEmpty())
        return {};
    if (device != nullptr && device->isReadable() && XwdHandler::canRead(device))
        return CanRead;
    return {};
}

// Checks nothing itself; the caller owns the returned handler.
QImageIOHandler *XwdPlugin::create(QIODevice *device, const QByteArray &format) const {
    auto *handler = new XwdHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("xwd") : format);
    return handler;
}
