#include "hosts/qt/xwd_handler.h"

#include "hosts/common/filter_host.h"

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QVariant>
#include <QVector>
#include <string.h>

namespace {

// Enough for the header, the window name and the colour map of any dump a
// screen makes; the description reads the header only.
constexpr qint64 kDescriptionBytes = 64 * 1024;

class ImageSink final : public kv::host::PictureSink {
  public:
    bool begin(const DRVMEMORYPICTURE &picture) override {
        const bool indexed = picture.nBytesPerPixel == 1;
        image = QImage(picture.nWidth, picture.nHeight,
                       indexed ? QImage::Format_Indexed8 : QImage::Format_RGB888);
        if (image.isNull())
            return false; // out of memory
        // Not filled: a decoded picture has every row drawn, a failed one is
        // dropped, and the pages of rows not drawn stay untouched, so a
        // header that claims a huge picture costs only what its raster holds.
        if (indexed) {
            QVector<QRgb> table(picture.nColors);
            for (int i = 0; i < picture.nColors; ++i) {
                const uint8_t *rgb = picture.lpColorTable + 3 * i;
                table[i] = qRgb(rgb[0], rgb[1], rgb[2]);
            }
            image.setColorTable(table);
        }
        bytesPerRow_ = size_t(picture.nWidth) * size_t(picture.nBytesPerPixel);
        return true;
    }

    bool rows(int first, int count, const uint8_t *data, size_t stride) override {
        for (int r = 0; r < count; ++r)
            memcpy(image.scanLine(first + r), data + size_t(r) * stride, bytesPerRow_);
        return true;
    }

    QImage image;

  private:
    size_t bytesPerRow_ = 0;
};

bool describeDevice(QIODevice *device, kv::host::Description &description) {
    if (device == nullptr)
        return false;
    const QByteArray head = device->peek(kDescriptionBytes);
    std::string reason;
    return kv::host::describe(reinterpret_cast<const uint8_t *>(head.constData()),
                              size_t(head.size()), description, reason);
}

} // namespace

bool XwdHandler::canRead(QIODevice *device) {
    if (device == nullptr)
        return false;
    const QByteArray head = device->peek(kv::host::kSignatureBytes);
    return kv::host::hasSignature(reinterpret_cast<const uint8_t *>(head.constData()),
                                  size_t(head.size()));
}

bool XwdHandler::canRead() const {
    if (!canRead(device()))
        return false;
    setFormat("xwd");
    return true;
}

bool XwdHandler::read(QImage *image) {
    const QByteArray bytes = device()->readAll();
    ImageSink sink;
    std::string reason;
    if (!kv::host::decode(reinterpret_cast<const uint8_t *>(bytes.constData()),
                          size_t(bytes.size()), sink, reason)) {
        qWarning("XWD: %s", reason.c_str());
        return false;
    }
    *image = sink.image;
    return true;
}

bool XwdHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat;
}

QVariant XwdHandler::option(ImageOption option) const {
    kv::host::Description description;
    if (!supportsOption(option) || !describeDevice(device(), description))
        return {};
    if (option == Size)
        return QSize(description.width, description.height);
    return int(description.indexed() ? QImage::Format_Indexed8 : QImage::Format_RGB888);
}
