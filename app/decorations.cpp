/*
 * Paints the window's pictures at run time with QPainter, into pixmaps of the size asked for. The
 * emblem and the icon share one phone drawing, whose measures are fractions of the rectangle it
 * gets, so it scales to any size. Pictures that leave part of their area bare start from a
 * transparent canvas, while the strip covers its whole pixmap. QPixmap needs the application
 * object, so these functions may run only once that exists.
 */
#include "app/decorations.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace x35::app {

namespace {

const QColor kLcd(0xC8, 0xD4, 0xB0);
const QColor kInk(0x1E, 0x28, 0x1E);
const QColor kBody(0x2B, 0x3A, 0x55);

// A new QPixmap has undefined contents; the fill is what leaves unpainted corners transparent.
QPixmap canvas(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A phone seen from the front: body, a monochrome display with a checker picture, and keys.
void paintPhone(QPainter& p, QRectF r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBody);
    p.drawRoundedRect(r, r.width() * 0.18, r.width() * 0.18);
    const QRectF screen(r.left() + r.width() * 0.15, r.top() + r.height() * 0.12, r.width() * 0.70,
                        r.height() * 0.40);
    p.setBrush(kLcd);
    p.drawRect(screen);
    // Without smoothing, the edges of neighbouring cells fall on whole pixels and show no blurred
    // seams.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(kInk);
    const int cells = 5;
    const qreal cw = screen.width() / cells, ch = screen.height() / 4;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < cells; ++x)
            if ((x + y) % 2 == 0)
                p.drawRect(QRectF(screen.left() + x * cw, screen.top() + y * ch, cw, ch));
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xD0, 0xD8, 0xE8));
    // In a phone 100 wide the keys are 16 wide and start at 17, 42 and 67.
    const qreal key = r.width() * 0.16;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawEllipse(QRectF(r.left() + r.width() * (0.17 + 0.25 * col),
                                 r.top() + r.height() * (0.60 + 0.12 * row), key, key * 0.7));
}

} // namespace

QPixmap drawLogo(QSize size) {
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInk, 2));
    p.setBrush(kLcd);
    // The outline's pen is 2 wide and centred on its path, so the inset of 1 keeps it inside the
    // pixmap.
    p.drawRoundedRect(QRectF(1, 1, size.width() - 2, size.height() - 2), 6, 6);
    QFont font("DejaVu Sans");
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(size.height() / 2);
    p.setFont(font);
    p.setPen(kInk);
    p.drawText(QRectF(0, 0, size.width(), size.height()), Qt::AlignCenter, "x35skin");
    return pixmap;
}

QPixmap drawEmblem(QSize size) {
    QPixmap pixmap = canvas(size);
    QPainter p(&pixmap);
    const qreal w = size.height() * 0.55;
    paintPhone(p, QRectF((size.width() - w) / 2, 0, w, size.height()));
    return pixmap;
}

QPixmap drawStrip(QSize size) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, kBody);
    gradient.setColorAt(1, QColor(0x8A, 0x9B, 0xB8));
    p.fillRect(pixmap.rect(), gradient);
    // A column of display pixels, as if the strip were a piece of the phone's screen.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    // Since 7 % 5 is 2, two of any five neighbouring columns are lit: in the row y = 16, x = 16
    // gives 20 % 5 = 0 and is drawn, x = 24 gives 2 and is not.
    for (int y = 16; y + 4 < size.height(); y += 8)
        for (int x = 8; x + 4 < size.width(); x += 8)
            if (((x / 8) * 7 + (y / 8) * 3) % 5 < 2)
                p.drawRect(x, y, 4, 4);
    return pixmap;
}

QIcon drawIcon() {
    QIcon icon;
    for (int side : {16, 32, 48, 64}) {
        QPixmap pixmap = canvas({side, side});
        QPainter p(&pixmap);
        paintPhone(p, QRectF(side * 0.2, side * 0.02, side * 0.6, side * 0.96));
        // The painter has to let go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace x35::app
