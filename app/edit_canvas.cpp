#include "app/edit_canvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace x35::app {

namespace {

// The padding columns in two greys that keep black and white apart and are neither.
constexpr QRgb kPaddingBlack = 0xFF505050, kPaddingWhite = 0xFFC8C8C8;
// From this zoom on a pixel is large enough for a grid line not to hide it.
constexpr int kGridZoom = 4;
const QColor kGrid(140, 140, 140);
const QColor kPaddingEdge(40, 90, 220);
// The outline of what a click would change: seen on black, on white and on the grid.
const QColor kOutline(255, 120, 0);

} // namespace

EditCanvas::EditCanvas(QWidget* parent) : QWidget(parent) {
    // Delivers mouse moves with no button down too, which onCursor depends on.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background, so paintCanvas has to cover the whole exposed area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
}

// Abandons a stroke in progress and does not call onEdit. The selection survives as far as it lies
// within the new picture's drawable area.
void EditCanvas::setPicture(const EditedPicture& picture) {
    m_picture = picture;
    m_stroke.reset();
    m_button = Qt::NoButton;
    m_moving = false;
    m_selection &= m_picture.drawable();
    setFixedSize(sizeHint());
    showChange();
}

void EditCanvas::setTool(Tool tool) {
    m_tool = tool;
    // A selection being drawn or moved is the stroke's; it goes with the next one.
    if (tool != Tool::Select && !m_stroke)
        clearSelection();
}

void EditCanvas::setZoom(int zoom) {
    m_zoom = std::max(zoom, 1);
    setFixedSize(sizeHint());
    // The image does not depend on the zoom, so repainting is enough and nothing is rebuilt.
    update();
}

void EditCanvas::setText(const QString& text, const QFont& font) {
    m_text = text;
    m_font = font;
}

void EditCanvas::clearSelection() {
    m_selection = {};
    update();
}

void EditCanvas::apply(const std::function<void(EditedPicture&)>& edit) {
    if (m_stroke)
        return;
    // A full copy, because the edit works in place and onEdit needs the earlier state.
    const EditedPicture before = m_picture;
    edit(m_picture);
    if (m_picture != before && onEdit)
        onEdit(before);
    showChange();
}

QSize EditCanvas::sizeHint() const {
    // At least one pixel each way, so an empty picture still gives a widget with an area. 100 x 65
    // at zoom 8 gives 800 x 520.
    return {std::max(m_picture.pixels.width, 1) * m_zoom, std::max(m_picture.height(), 1) * m_zoom};
}

void EditCanvas::rebuildImage() {
    const Picture& p = shown().pixels;
    m_image = QImage(std::max(p.width, 1), std::max(p.height, 1), QImage::Format_RGB32);
    m_image.fill(Qt::white);
    // Columns from this width up to pixels.width are padding: with a width of 101 and 104 stored
    // columns, 101 to 103 are drawn in the greys.
    const int width = shown().width;
    for (int y = 0; y < p.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(m_image.scanLine(y));
        for (int x = 0; x < p.width; ++x) {
            const bool black = p.pixel(x, y) == kBlack;
            line[x] = x < width ? (black ? 0xFF000000 : 0xFFFFFFFF) : (black ? kPaddingBlack : kPaddingWhite);
        }
    }
}

void EditCanvas::showChange() {
    rebuildImage();
    update();
    if (onShown)
        onShown();
}

void EditCanvas::paintCanvas(QPainter& painter, QRect exposed) const {
    const int z = m_zoom;
    const QRect all(0, 0, m_image.width(), m_image.height());
    // The picture pixels the exposed part touches, and only those: at 16 times a whole picture is
    // 4080 screen pixels square, of which a window shows a part.
    const QRect pixels = QRect(QPoint(exposed.left() / z, exposed.top() / z),
                               QPoint(exposed.right() / z, exposed.bottom() / z)) &
                         all;
    painter.fillRect(exposed, palette().window());
    if (pixels.isEmpty())
        return;
    const QRect target(pixels.topLeft() * z, pixels.size() * z);
    painter.drawImage(target, m_image, pixels);
    if (z >= kGridZoom) {
        QList<QLine> lines;
        for (int x = pixels.left(); x <= pixels.right() + 1; ++x)
            lines.append(QLine(x * z, target.top(), x * z, target.bottom()));
        for (int y = pixels.top(); y <= pixels.bottom() + 1; ++y)
            lines.append(QLine(target.left(), y * z, target.right(), y * z));
        painter.setPen(kGrid);
        painter.drawLines(lines);
    }
    const int edge = shown().width;
    if (edge < m_image.width() && edge >= pixels.left() && edge <= pixels.right() + 1) {
        painter.setPen(QPen(kPaddingEdge, 1));
        painter.drawLine(edge * z, target.top(), edge * z, target.bottom());
    }
    if (const QRect box = outline(); !box.isEmpty() && !m_stroke) {
        painter.setPen(QPen(kOutline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(box.topLeft() * z, box.size() * z).adjusted(0, 0, -1, -1));
    }
    if (!m_selection.isEmpty()) {
        QRect box = m_selection;
        if (m_moving)
            box.translate(m_last - m_anchor);
        QPen dashes(Qt::red, 1, Qt::DashLine);
        painter.setPen(dashes);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(box.topLeft() * z, box.size() * z).adjusted(0, 0, -1, -1));
    }
}

void EditCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintCanvas(painter, event->rect());
}

// Rounds down, also below zero: at zoom 8 a position of -3 is pixel -1, where a plain cast would
// give 0 and draw on the edge. Such positions occur when a drag leaves the widget.
QPoint EditCanvas::pixelAt(QPointF position) const {
    return {static_cast<int>(std::floor(position.x() / m_zoom)),
            static_cast<int>(std::floor(position.y() / m_zoom))};
}

void EditCanvas::mousePressEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    if (m_button != Qt::NoButton || (button != Qt::LeftButton && button != Qt::RightButton))
        return;
    const QPoint p = pixelAt(event->position());
    const bool black = button == Qt::LeftButton;
    switch (m_tool) {
    case Tool::Fill:
        apply([&](EditedPicture& picture) { floodFill(picture, p, black); });
        return;
    case Tool::Text:
        apply([&](EditedPicture& picture) { drawText(picture, p, m_text, m_font, black); });
        return;
    case Tool::Select:
        if (button != Qt::LeftButton)
            return;
        m_moving = m_selection.contains(p);
        if (!m_moving)
            m_selection = QRect(p, p) & m_picture.drawable();
        break;
    default:
        break;
    }
    m_button = button;
    m_strokeTool = m_tool;
    m_anchor = m_last = p;
    m_stroke = m_picture;
    drawStroke(p);
}

void EditCanvas::drawStroke(QPoint p) {
    const bool black = m_button == Qt::LeftButton;
    switch (m_strokeTool) {
    case Tool::Pencil:
        drawLine(*m_stroke, m_last, p, black);
        break;
    case Tool::Line:
        *m_stroke = m_picture;
        drawLine(*m_stroke, m_anchor, p, black);
        break;
    case Tool::Rectangle:
    case Tool::FilledRectangle:
        *m_stroke = m_picture;
        drawRectangle(*m_stroke, m_anchor, p,
                      m_strokeTool == Tool::FilledRectangle ? RectangleKind::Filled : RectangleKind::Outline,
                      black);
        break;
    case Tool::Select:
        if (m_moving) {
            *m_stroke = m_picture;
            moveArea(*m_stroke, m_selection, p - m_anchor);
        } else {
            const QRect d = m_picture.drawable();
            const QPoint c(std::clamp(p.x(), d.left(), d.right()), std::clamp(p.y(), d.top(), d.bottom()));
            m_selection = spanning(m_anchor, c) & d;
        }
        break;
    default:
        break;
    }
    m_last = p;
    showChange();
}

std::optional<QPoint> EditCanvas::mousePosition() const {
    if (!m_mouse)
        return std::nullopt;
    return mapFromGlobal(*m_mouse);
}

QRect EditCanvas::outline() const {
    const std::optional<QPoint> mouse = mousePosition();
    if (!mouse)
        return {};
    const QPoint p = pixelAt(*mouse);
    if (m_tool == Tool::Text)
        return textArea(p, m_text, m_font) & m_picture.drawable();
    return m_picture.contains(p) ? QRect(p, QSize(1, 1)) : QRect();
}

void EditCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = pixelAt(event->position());
    const QRect before = outline();
    m_mouse = event->globalPosition().toPoint();
    if (onCursor)
        onCursor(QRect(0, 0, m_picture.pixels.width, m_picture.height()).contains(p) ? std::optional(p)
                                                                                     : std::nullopt);
    if (outline() != before)
        update();
    strokeTo(event->position().toPoint());
}

void EditCanvas::strokeTo(QPoint position) {
    if (!m_stroke)
        return;
    const QPoint p = pixelAt(position);
    if (p != m_last)
        drawStroke(p);
    if (onStrokeMove)
        onStrokeMove(position);
}

void EditCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_stroke || event->button() != m_button)
        return;
    const QPoint p = pixelAt(event->position());
    // The button may be released at a pixel that no move event reported.
    if (p != m_last)
        drawStroke(p);
    finishStroke();
}

void EditCanvas::finishStroke() {
    if (m_strokeTool == Tool::Select && m_moving)
        m_selection = m_selection.translated(m_last - m_anchor) & m_picture.drawable();
    const EditedPicture before = m_picture;
    m_picture = *m_stroke;
    m_stroke.reset();
    m_button = Qt::NoButton;
    m_moving = false;
    if (m_tool != Tool::Select)
        m_selection = {};
    if (m_picture != before && onEdit)
        onEdit(before);
    showChange();
}

void EditCanvas::leaveEvent(QEvent*) {
    m_mouse.reset();
    update();
    if (onCursor)
        onCursor(std::nullopt);
}

void EditCanvas::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) {
        event->ignore(); // the scroll area scrolls
        return;
    }
    m_mouse = event->globalPosition().toPoint(); // the zoom keeps the pixel under the mouse where it is
    if (onZoomStep)
        onZoomStep(event->angleDelta().y() > 0 ? 1 : -1);
    event->accept();
}

void EditCanvas::keyPressEvent(QKeyEvent* event) {
    // Arrow keys on the keypad carry the keypad modifier and still shift the picture; combinations
    // with Ctrl, Shift or Alt are passed on.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    QPoint by;
    switch (event->key()) {
    case Qt::Key_Left:
        by = {-1, 0};
        break;
    case Qt::Key_Right:
        by = {1, 0};
        break;
    case Qt::Key_Up:
        by = {0, -1};
        break;
    case Qt::Key_Down:
        by = {0, 1};
        break;
    case Qt::Key_Delete:
        // Clears the selected area but keeps the selection. Without one, the key falls through to
        // the default handling.
        if (!m_selection.isEmpty()) {
            const QRect area = m_selection;
            apply([&](EditedPicture& picture) { clearArea(picture, area); });
            return;
        }
        [[fallthrough]];
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Only the arrow keys get here, with a shift of one pixel; Up gives (0, -1).
    apply([&](EditedPicture& picture) { shiftPicture(picture, by.x(), by.y()); });
}

} // namespace x35::app
