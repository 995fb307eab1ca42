#pragma once

#include "app/picture_edits.h"

#include <QFont>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

namespace x35::app {

// The picture editor's drawing surface: the picture zoomed, each pixel a square of zoom x zoom screen
// pixels, with a grid between them from 4 times on and the padding columns shaded. The mouse draws with
// the tool chosen, the left button black and the right one white; the arrow keys shift the picture.
// A press-to-release stroke is one edit.
class EditCanvas : public QWidget {
public:
    enum class Tool { Pencil, Line, Rectangle, FilledRectangle, Fill, Text, Select };

    explicit EditCanvas(QWidget* parent = nullptr);

    void setPicture(const EditedPicture& picture);
    // The picture with the edits made so far (a stroke being drawn not yet among them).
    const EditedPicture& picture() const { return m_picture; }
    // The tool the next stroke draws with; a stroke in progress finishes with the tool it began with.
    void setTool(Tool tool);
    Tool tool() const { return m_tool; }
    void setZoom(int zoom);
    int zoom() const { return m_zoom; }
    // What the text tool draws where it is clicked.
    void setText(const QString& text, const QFont& font);
    // The selection made with the select tool, in picture pixels; empty when there is none.
    QRect selection() const { return m_selection; }
    void clearSelection();

    // Makes one edit of the picture; the callback onEdit is told when it changed anything.
    void apply(const std::function<void(EditedPicture&)>& edit);

    // The picture before each edit that changed it, once the edit is made.
    std::function<void(const EditedPicture& before)> onEdit;
    // The pixel under the mouse, or none when the mouse left the picture.
    std::function<void(std::optional<QPoint>)> onCursor;
    // Whenever what is shown changes (edits, strokes being drawn): for a preview.
    std::function<void()> onShown;
    // Ctrl and the wheel: +1 to zoom in, -1 to zoom out.
    std::function<void(int)> onZoomStep;

    // The last place the mouse was over the canvas (its own coordinates), none once it left.
    std::optional<QPoint> mousePosition() const;
    bool stroking() const { return m_stroke.has_value(); }
    // The stroke being drawn carried on to position, as a mouse move there would (the view scrolling under
    // a mouse held still past its edge).
    void strokeTo(QPoint position);
    // What a click would change, in picture pixels: the pixel under the mouse, or the box of the text the
    // text tool would draw there; empty with the mouse away.
    QRect outline() const;
    // Each mouse move of a stroke, in the canvas's coordinates: for the view to follow it.
    std::function<void(QPoint)> onStrokeMove;

    // What is on screen, previews of a stroke included.
    const EditedPicture& shown() const { return m_stroke ? *m_stroke : m_picture; }
    // Draws the part of the canvas inside exposed, as paintEvent does (also for the benchmark).
    void paintCanvas(QPainter& painter, QRect exposed) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPoint pixelAt(QPointF position) const;
    // The stroke as it stands with the mouse at pixel p.
    void drawStroke(QPoint p);
    void finishStroke();
    void showChange();
    void rebuildImage();

    EditedPicture m_picture;
    // A stroke being drawn: the picture as it would be if the button were let go now.
    std::optional<EditedPicture> m_stroke;
    QImage m_image; // shown(), with the padding shaded
    Tool m_tool = Tool::Pencil;
    Tool m_strokeTool = Tool::Pencil; // the tool of the stroke being drawn
    int m_zoom = 8;
    QString m_text;
    QFont m_font;
    Qt::MouseButton m_button = Qt::NoButton;
    QPoint m_anchor, m_last;
    QRect m_selection;
    bool m_moving = false;
    // On the screen: the canvas moves under a mouse held still as the view zooms and scrolls.
    std::optional<QPoint> m_mouse;
};

} // namespace x35::app
