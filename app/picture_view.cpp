#include "app/picture_view.h"

#include <QPainter>

#include <algorithm>

namespace x35::app {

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

PictureView::PictureView(QWidget* parent, QSize limit) : QWidget(parent), m_limit(limit) {}

void PictureView::showPicture(const Picture& picture) {
    m_image = toQImage(picture);
    resize(std::min(std::max(picture.width, 0), m_limit.width()),
           std::min(std::max(picture.height, 0), m_limit.height()));
    update();
}

void PictureView::paintEvent(QPaintEvent*) {
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_image); // the widget's own size does the cutting
}

} // namespace x35::app
