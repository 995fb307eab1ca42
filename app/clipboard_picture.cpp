#include "app/clipboard_picture.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeData>

namespace x35::app {

namespace {

// The paste fits a picture of at most 256 x 255 pixels; read at four times that on its long side, the
// shades keep enough for the dithering.
constexpr int kReadSide = 1024;

// Qt refuses to decode more than 128 MB by default; a format that cannot scale while reading (PNG) is
// decoded whole first, so up to the pixels allowed, at four bytes each, it may take that much.
constexpr int kDecodeLimitMb = static_cast<int>(kMostPastedPixels * 4 / (1024 * 1024)) + 16;

// Restores Qt's decoding limit however the read ends.
class DecodeLimit {
public:
    explicit DecodeLimit(int mb) : m_before(QImageReader::allocationLimit()) {
        QImageReader::setAllocationLimit(mb);
    }
    ~DecodeLimit() { QImageReader::setAllocationLimit(m_before); }
    DecodeLimit(const DecodeLimit&) = delete;
    DecodeLimit& operator=(const DecodeLimit&) = delete;

private:
    int m_before;
};

QString tooLarge(QSize size) {
    const qint64 pixels = qint64(size.width()) * size.height();
    return QString("The clipboard's picture is too large to paste: %1 × %2 pixels (%3 megapixels; at most %4).")
        .arg(size.width())
        .arg(size.height())
        .arg(static_cast<double>(pixels) / 1e6, 0, 'f', 1)
        .arg(kMostPastedPixels / 1'000'000);
}

} // namespace

ClipboardPicture readClipboardPicture(const QMimeData* mime) {
    if (!mime)
        return {};
    // The encoded picture as another program offers it: its size is known from its header alone.
    for (const QString& format : mime->formats()) {
        if (!format.startsWith("image/"))
            continue;
        QByteArray bytes = mime->data(format);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (!size.isValid())
            continue;
        if (qint64(size.width()) * size.height() > kMostPastedPixels)
            return {{}, tooLarge(size)};
        if (size.width() > kReadSide || size.height() > kReadSide)
            reader.setScaledSize(size.scaled(kReadSide, kReadSide, Qt::KeepAspectRatio));
        const DecodeLimit limit(kDecodeLimitMb);
        if (QImage image = reader.read(); !image.isNull())
            return {image, {}};
    }
    // A picture this program put there itself is held decoded already.
    if (mime->hasImage())
        return {qvariant_cast<QImage>(mime->imageData()), {}};
    return {};
}

} // namespace x35::app
