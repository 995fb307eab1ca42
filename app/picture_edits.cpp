#include "app/picture_edits.h"

#include "pictures/dither.h"
#include "pictures/picture_fit.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace x35::app {

namespace {

uint32_t colourOf(bool black) {
    return black ? kBlack : kWhite;
}

} // namespace

// Both corners belong to the result, whichever way it was dragged: (5, 2) and (1, 4) give columns
// 1 to 5 and rows 2 to 4, and one point twice gives a single pixel.
QRect spanning(QPoint a, QPoint b) {
    return {QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
            QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()))};
}

void EditedPicture::plot(QPoint p, bool black) {
    if (contains(p))
        pixels.setPixel(p.x(), p.y(), colourOf(black));
}

// Bresenham's algorithm, with dy kept negative so that one error term serves both axes. From (0,
// 0) to (3, 1) the error starts at 3 - 1 = 2, and the pixels are (0, 0), (1, 0), (2, 1) and (3,
// 1).
void drawLine(EditedPicture& picture, QPoint a, QPoint b, bool black) {
    const int dx = std::abs(b.x() - a.x()), dy = -std::abs(b.y() - a.y());
    const int sx = a.x() < b.x() ? 1 : -1, sy = a.y() < b.y() ? 1 : -1;
    int error = dx + dy;
    QPoint p = a;
    for (;;) {
        picture.plot(p, black);
        if (p == b)
            return;
        // Both tests use this value from before either step, so a diagonal move can happen in one
        // round.
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            p.rx() += sx;
        }
        if (twice <= dx) {
            error += dx;
            p.ry() += sy;
        }
    }
}

void drawRectangle(EditedPicture& picture, QPoint a, QPoint b, RectangleKind kind, bool black) {
    const bool filled = kind == RectangleKind::Filled;
    const QRect r = spanning(a, b);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (filled || y == r.top() || y == r.bottom() || x == r.left() || x == r.right())
                picture.plot({x, y}, black);
}

// The area must not be empty: its corners are then reversed, and spanning would turn them into a
// real rectangle.
void clearArea(EditedPicture& picture, QRect area) {
    drawRectangle(picture, area.topLeft(), area.bottomRight(), RectangleKind::Filled, false);
}

void floodFill(EditedPicture& picture, QPoint start, bool black) {
    // Besides saving work, the colour test lets the loop end: if the start already had the new
    // colour, filled pixels would go on matching and be queued again.
    if (!picture.contains(start) || picture.isBlack(start) == black)
        return;
    const bool from = picture.isBlack(start);
    // A stack of points rather than recursion: a 255 x 255 picture would go 65025 calls deep.
    std::vector<QPoint> todo{start};
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        // Tested on leaving the stack, as a point can be pushed by several neighbours before its
        // turn.
        if (!picture.contains(p) || picture.isBlack(p) != from)
            continue;
        picture.plot(p, black);
        // Four neighbours, no diagonals, so a diagonal line one pixel wide holds the fill back.
        todo.insert(todo.end(), {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1), p - QPoint(0, 1)});
    }
}

namespace {

QFont unantialiased(const QFont& font) {
    QFont plain = font;
    plain.setStyleStrategy(QFont::NoAntialias);
    return plain;
}

} // namespace

QRect textArea(QPoint topLeft, const QString& text, const QFont& font) {
    if (text.isEmpty())
        return {};
    const QFontMetrics metrics(unantialiased(font));
    return metrics.boundingRect(text).translated(topLeft + QPoint(0, metrics.ascent()));
}

void drawText(EditedPicture& picture, QPoint topLeft, const QString& text, const QFont& font, bool black) {
    if (text.isEmpty() || picture.width <= 0 || picture.height() <= 0)
        return;
    QImage canvas(picture.width, picture.height(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    const QFont plain = unantialiased(font);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setFont(plain);
        painter.setPen(Qt::black);
        const QFontMetrics metrics(plain);
        painter.drawText(topLeft + QPoint(0, metrics.ascent()), text);
    }
    // Without antialiasing a glyph covers a pixel or not; only the pixels it covers are taken.
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x)
            if (qGray(line[x]) < 128)
                picture.plot({x, y}, black);
    }
}

void invertPicture(EditedPicture& picture) {
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.plot({x, y}, !picture.isBlack({x, y}));
}

void flipHorizontally(EditedPicture& picture) {
    // Stops at the editable width, so padding columns stay where they are. With width 5, columns 0
    // and 4 then 1 and 3 swap, and 2 stays.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0, z = picture.width - 1; x < z; ++x, --z) {
            const uint32_t left = picture.pixels.pixel(x, y);
            picture.pixels.setPixel(x, y, picture.pixels.pixel(z, y));
            picture.pixels.setPixel(z, y, left);
        }
}

void flipVertically(EditedPicture& picture) {
    for (int y = 0, z = picture.height() - 1; y < z; ++y, --z)
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t top = picture.pixels.pixel(x, y);
            picture.pixels.setPixel(x, y, picture.pixels.pixel(x, z));
            picture.pixels.setPixel(x, z, top);
        }
}

// What leaves the picture is lost, and the uncovered part turns white.
void shiftPicture(EditedPicture& picture, int dx, int dy) {
    moveArea(picture, picture.drawable(), {dx, dy});
}

void moveArea(EditedPicture& picture, QRect area, QPoint offset) {
    const QRect from = area & picture.drawable();
    if (from.isEmpty())
        return;
    // The area is copied before it is cleared, as source and destination may overlap. Both loops
    // run in the same order, so i finds each pixel's own value.
    std::vector<bool> black;
    for (int y = from.top(); y <= from.bottom(); ++y)
        for (int x = from.left(); x <= from.right(); ++x)
            black.push_back(picture.isBlack({x, y}));
    clearArea(picture, from);
    size_t i = 0;
    for (int y = from.top(); y <= from.bottom(); ++y)
        for (int x = from.left(); x <= from.right(); ++x)
            picture.plot(QPoint(x, y) + offset, black[i++]);
}

void pasteFitted(EditedPicture& picture, const Picture& image, PasteShades shades) {
    if (picture.width <= 0 || picture.height() <= 0)
        return;
    Picture fitted = FitPicture(image, picture.width, picture.height());
    // Dithering comes before the test below, which turns whatever is not exactly black into white;
    // without it, greys would vanish.
    if (shades == PasteShades::Dithered)
        fitted = ConvertPicture(fitted, {ConversionRule::Kind::Dither});
    for (int y = 0; y < fitted.height; ++y)
        for (int x = 0; x < fitted.width; ++x)
            picture.plot({x, y}, fitted.pixel(x, y) == kBlack);
}

} // namespace x35::app
