#pragma once

#include "pictures/picture.h"

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>

namespace x35::app {

// A flash picture being edited: the pixels of its padded width as the flash holds them, and the width
// that may be drawn on. The padding columns (from width to the padded width) are never drawn on; their
// bits stay as read, so that writing the picture back changes only what the user changed. Every edit
// below keeps to the drawable columns and to the rows, and makes only pure black and pure white.
struct EditedPicture {
    Picture pixels;
    int width = 0;

    int height() const { return pixels.height; }
    QRect drawable() const { return {0, 0, width, pixels.height}; }
    bool contains(QPoint p) const { return drawable().contains(p); }
    bool isBlack(QPoint p) const { return pixels.pixel(p.x(), p.y()) == kBlack; }
    // Points outside the drawable columns are left alone, so that a stroke may run past the edge.
    void plot(QPoint p, bool black);

    bool operator==(const EditedPicture&) const = default;
};

// The rectangle with corners a and b, both included, whichever way round they are given. (QRect(a, b)
// cannot be made from corners in any order: normalized() then keeps its width off by two.)
QRect spanning(QPoint a, QPoint b);

// The pixels of a line from a to b, both ends included (Bresenham's walk).
void drawLine(EditedPicture& picture, QPoint a, QPoint b, bool black);
enum class RectangleKind { Outline, Filled };
// The rectangle with corners a and b, both included: its outline, or the whole of it.
void drawRectangle(EditedPicture& picture, QPoint a, QPoint b, RectangleKind kind, bool black);
// The drawable part of area turned white.
void clearArea(EditedPicture& picture, QRect area);
// Every pixel joined to start through pixels of its colour, side by side (not corner to corner), turned
// to the colour given.
void floodFill(EditedPicture& picture, QPoint start, bool black);
// The text in the font at its pixel size, without antialiasing, its top-left corner at the point: only
// the pixels the glyphs cover turn to the colour; the rest stays as it is.
void drawText(EditedPicture& picture, QPoint topLeft, const QString& text, const QFont& font, bool black);
// The box drawText may cover with the text at that point: the text's bounding box in the same font.
QRect textArea(QPoint topLeft, const QString& text, const QFont& font);

void invertPicture(EditedPicture& picture);
void flipHorizontally(EditedPicture& picture);
void flipVertically(EditedPicture& picture);
// Moves every drawable pixel by (dx, dy); what moves out is lost, and the rows or columns that come in
// are white. Nothing wraps.
void shiftPicture(EditedPicture& picture, int dx, int dy);
// The pixels of area (a valid rectangle, cut to the drawable part) moved by offset: where they were becomes
// white, then they are laid where they go, as far as it is drawable.
void moveArea(EditedPicture& picture, QRect area, QPoint offset);
// The image fitted into the drawable part (pictures/picture_fit.h) and made black and white: only pure
// black is black, as the import takes a file, or dithered as the import's --dither does.
enum class PasteShades { PureBlackOnly, Dithered };
void pasteFitted(EditedPicture& picture, const Picture& image, PasteShades shades);

} // namespace x35::app
