/*
 * Converts a picture once when it is shown and sizes the widget within the limit, so that a
 * repaint only has to draw the kept image.
 */
#include "app/picture_view.h"

#include <QPainter>

#include <algorithm>

namespace x35::app {

PictureView::PictureView(QWidget* parent, QSize limit) : QWidget(parent), m_limit(limit) {}

void PictureView::showPicture(const Picture& picture) {
    m_image = toQImage(picture);
    // With a limit of 200, a width of 300 gives 200 and one of 50 stays 50.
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
