#include "pictures/picture_image.h"

namespace x35 {

QImage toQImage(const Picture& picture) {
    if (picture.empty())
        return {};
    QImage image(picture.width, picture.height, QImage::Format_RGB32);
    for (int y = 0; y < picture.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < picture.width; ++x)
            line[x] = 0xFF000000u | picture.pixel(x, y);
    }
    return image;
}

} // namespace x35
