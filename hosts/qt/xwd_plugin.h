// The Qt image I/O plugin for X Window Dumps: format "xwd", read only.
#ifndef KUVET_HOSTS_QT_XWD_PLUGIN_H
#define KUVET_HOSTS_QT_XWD_PLUGIN_H

#include <QImageIOPlugin>

class XwdPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "xwd.json")

  public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override;
};

#endif
