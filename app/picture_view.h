#pragma once

#include "pictures/picture.h"
#include "app/picture_image.h"

#include <QImage>
#include <QWidget>

namespace x35::app {

// A picture view of the window: shows its bitmap 1:1 from the top-left corner and takes the bitmap's
// size, but never grows beyond its limit from the form; a larger bitmap is shown cut at the right and
// bottom. The full bitmap is the session's, so commands never see the cut.
class PictureView : public QWidget {
public:
    PictureView(QWidget* parent, QSize limit);

    void showPicture(const Picture& picture);
    QSize limit() const { return m_limit; }
    // What is on screen, for tests: the bitmap as shown, before the cut.
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize m_limit;
    QImage m_image;
};

} // namespace x35::app
