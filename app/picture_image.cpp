#include "app/picture_image.h"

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

Picture toPicture(const QImage& image, ImageAlpha alpha) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    Picture picture = Picture::filled(argb.width(), argb.height(), kWhite);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = line[x];
            uint32_t rgb = c & 0xFFFFFFu;
            const int opacity = qAlpha(c);
            if (alpha == ImageAlpha::OnWhite && opacity != 255) {
                const auto blend = [opacity](int v) {
                    return static_cast<uint32_t>((v * opacity + 255 * (255 - opacity) + 127) / 255);
                };
                rgb = blend(qRed(c)) << 16 | blend(qGreen(c)) << 8 | blend(qBlue(c));
            }
            picture.setPixel(x, y, rgb);
        }
    }
    return picture;
}

} // namespace x35
