#pragma once

// A picture as a QImage and back, for the window that shows it and takes pictures from the clipboard:
// the core reads and writes picture files without Qt.

#include "pictures/picture.h"

#include <QImage>

namespace x35 {

// The picture's pixels, opaque, in QImage::Format_RGB32; a null image for a picture without pixels.
QImage toQImage(const Picture& picture);

// What a QImage's alpha does to its picture: nothing, or what is transparent is laid on white, the
// phone's background (the flash has no transparency).
enum class ImageAlpha { Ignored, OnWhite };
// A QImage as the core's picture. Our pictures are black and white, so only the colour counts.
Picture toPicture(const QImage& image, ImageAlpha alpha);

} // namespace x35
