#pragma once

#include <QImage>
#include <QString>

class QMimeData;

namespace x35::app {

// The most pixels a pasted picture may have: a phone photo's. Up to it the picture is read at a size the
// paste can use, beyond it it is refused by its size alone, before any of it is decoded.
inline constexpr qint64 kMostPastedPixels = 50'000'000;

// The picture the clipboard holds, or a null image with why (empty: the clipboard holds none).
struct ClipboardPicture {
    QImage image;
    QString refusal;
};
ClipboardPicture readClipboardPicture(const QMimeData* mime);

} // namespace x35::app
