// Reads one X Window Dump from a QIODevice through the kuvet filter: the
// signature from the first bytes, the size and image format from the
// header alone, the picture from the driver's in-memory output (indexed
// pictures as Format_Indexed8 with their colour table, the others as
// Format_RGB888).
#ifndef KUVET_HOSTS_QT_XWD_HANDLER_H
#define KUVET_HOSTS_QT_XWD_HANDLER_H

#include <QImageIOHandler>

class XwdHandler : public QImageIOHandler {
  public:
    bool canRead() const override;
    bool read(QImage *image) override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;

    static bool canRead(QIODevice *device);
};

#endif
