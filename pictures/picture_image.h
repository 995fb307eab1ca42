#pragma once

// The one header of the core that includes Qt: a picture as a QImage, for a front end that shows it. It
// is a room of its own (x35pictureimage, which carries QtGui), so that nothing else of the core reaches
// Qt through it.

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
