#pragma once

// The one header of the core that includes Qt: a picture as a QImage, for a front end that shows it. It
// is a room of its own (x35pictureimage, which carries QtGui), so that nothing else of the core reaches
// Qt through it.

#include "pictures/picture.h"

#include <QImage>

namespace x35 {

// The picture's pixels, opaque, in QImage::Format_RGB32; a null image for a picture without pixels.
QImage toQImage(const Picture& picture);

} // namespace x35
