#include "app/picture_editor.h"

#include "app/clipboard_picture.h"
#include "app/flow_layout.h"
#include "app/picture_view.h"
#include "app/shortcut_keys.h"
#include "app/picture_image.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace x35::app {

namespace {

// Enough steps for an afternoon of small edits; each is one picture of at most 256 x 255 pixels.
constexpr size_t kUndoSteps = 200;

} // namespace

PictureEditor::PictureEditor(QWidget* parent, Dialogs& dialogs, EditTarget target)
    : QDialog(parent), m_dialogs(dialogs), m_target(std::move(target)), m_written(m_target.picture) {
    setObjectName("PictureEditor");
    setWindowTitle(QString::fromStdString("Edit " + m_target.name + "[*]"));
    setModal(true);
    canvas = new EditCanvas(this);
    canvas->setObjectName("EditCanvas");
    canvas->setPicture(m_target.picture);
    canvas->onEdit = [this](const EditedPicture& before) { edited(before); };
    canvas->onShown = [this] {
        // 1:1 on the screen's own pixels, at any scale.
        QPixmap pixels = QPixmap::fromImage(toQImage(canvas->shown().pixels));
        pixels.setDevicePixelRatio(devicePixelRatioF());
        preview->setPixmap(pixels);
    };
    canvas->onCursor = [this](std::optional<QPoint> p) {
        cursorLabel->setText(p ? QString("x %1, y %2").arg(p->x()).arg(p->y()) : QString());
    };
    canvas->onZoomStep = [this](int direction) { stepZoom(direction); };
    canvas->onStrokeMove = [this](QPoint p) { followStroke(p); };
    canvas->setAccessibleName("Picture " + QString::fromStdString(m_target.name) + ", zoomed");
    canvas->setAccessibleDescription("The left button draws black, the right one white; the arrow keys "
                                     "shift the picture, Delete clears the selection.");
    createTools();
    createLayout();
    setTabOrder();
    updateText();
    canvas->onShown();
    updateState();
    m_autoScroll = new QTimer(this);
    m_autoScroll->setInterval(40);
    connect(m_autoScroll, &QTimer::timeout, this, [this] { scrollTowardsStroke(); });
    // A first size within the screen, refined once shown (sizeToScreen).
    if (const QScreen* s = screen())
        resize(sizeHint().boundedTo(s->availableSize()));
    canvas->setFocus();
}

QAction* PictureEditor::toolAction(const char* name, const QString& caption, EditCanvas::Tool tool,
                                   QKeySequence key) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setCheckable(true);
    action->setShortcut(key);
    // The group's checked action is the one tool state: a click, its key and a screen reader's toggle all
    // check it, and the canvas follows, also in the middle of a stroke.
    connect(action, &QAction::toggled, this, [this, tool](bool checked) {
        if (checked)
            canvas->setTool(tool);
    });
    return action;
}

QAction* PictureEditor::commandAction(const char* name, const QString& caption,
                                      const std::function<void()>& command) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, command);
    // Adding the action to the dialog makes its shortcut work without a button: zoomIn and zoomOut
    // are in no toolbar.
    addAction(action);
    return action;
}

void PictureEditor::createTools() {
    using Tool = EditCanvas::Tool;
    pencil = toolAction("pencil", "Pencil", Tool::Pencil, QKeySequence(Qt::Key_P));
    line = toolAction("line", "Line", Tool::Line, QKeySequence(Qt::Key_L));
    rectangle = toolAction("rectangle", "Rectangle", Tool::Rectangle, QKeySequence(Qt::Key_R));
    filledRectangle =
        toolAction("filledRectangle", "Filled", Tool::FilledRectangle, QKeySequence(Qt::SHIFT | Qt::Key_R));
    fill = toolAction("fill", "Fill", Tool::Fill, QKeySequence(Qt::Key_F));
    text = toolAction("text", "Text", Tool::Text, QKeySequence(Qt::Key_T));
    select = toolAction("select", "Select", Tool::Select, QKeySequence(Qt::Key_S));
    auto* tools = new QActionGroup(this);
    for (QAction* a : {pencil, line, rectangle, filledRectangle, fill, text, select}) {
        tools->addAction(a);
        addAction(a);
    }
    pencil->setChecked(true);

    const auto edit = [this](void (*change)(EditedPicture&)) {
        return [this, change] { canvas->apply(change); };
    };
    invert = commandAction("invert", "Invert", edit(invertPicture));
    invert->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    flipHorizontal = commandAction("flipHorizontal", "Flip ↔", edit(flipHorizontally));
    flipHorizontal->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_H));
    flipVertical = commandAction("flipVertical", "Flip ↕", edit(flipVertically));
    flipVertical->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_V));
    paste = commandAction("paste", "Paste", [this] { pasteClipboard(PasteShades::PureBlackOnly); });
    paste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    paste->setToolTip("Paste the clipboard's picture fitted into this one; only pure black stays black");
    pasteDithered = commandAction("pasteDithered", "Paste Dithered", [this] { pasteClipboard(PasteShades::Dithered); });
    pasteDithered->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    pasteDithered->setToolTip("Paste the clipboard's picture fitted into this one, its shades dithered");
    undo = commandAction("undo", "Undo", [this] { stepUndo(StepDirection::Back); });
    undo->setShortcuts(undoKeys());
    redo = commandAction("redo", "Redo", [this] { stepUndo(StepDirection::Forward); });
    redo->setShortcuts(redoKeys());
    zoomIn = commandAction("zoomIn", "Zoom In", [this] { stepZoom(1); });
    zoomIn->setShortcuts(zoomInKeys());
    zoomOut = commandAction("zoomOut", "Zoom Out", [this] { stepZoom(-1); });
    zoomOut->setShortcuts(zoomOutKeys());

    zoomBox = new QComboBox(this);
    zoomBox->setObjectName("zoomBox");
    zoomBox->addItem("Fit");
    for (const int z : kEditorZooms)
        zoomBox->addItem(QString("%1×").arg(z));
    connect(zoomBox, &QComboBox::currentIndexChanged, this, [this] { applyZoom(); });

    textEdit = new QLineEdit(this);
    textEdit->setObjectName("textEdit");
    textEdit->setPlaceholderText("text to draw");
    fontBox = new QFontComboBox(this);
    fontBox->setObjectName("fontBox");
    fontBox->setCurrentFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    fontSize = new QSpinBox(this);
    fontSize->setObjectName("fontSize");
    fontSize->setRange(4, 255);
    fontSize->setValue(11);
    fontSize->setSuffix(" px");
    connect(textEdit, &QLineEdit::textChanged, this, [this] { updateText(); });
    connect(fontBox, &QFontComboBox::currentFontChanged, this, [this] { updateText(); });
    connect(fontSize, &QSpinBox::valueChanged, this, [this] { updateText(); });
}

namespace {

// A field that keeps a label beside it when the row wraps.
QWidget* labelled(QWidget* parent, const QString& caption, QWidget* field) {
    auto* pair = new QWidget(parent);
    auto* row = new QHBoxLayout(pair);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(caption, pair);
    label->setBuddy(field);
    row->addWidget(label);
    row->addWidget(field, 1);
    return pair;
}

} // namespace

void PictureEditor::createLayout() {
    auto* tools = new QWidget(this);
    tools->setObjectName("tools");
    auto* toolRows = new FlowLayout(tools, 2);
    const std::vector<std::vector<QAction*>> groups = {
        {pencil, line, rectangle, filledRectangle, fill, text, select},
        {invert, flipHorizontal, flipVertical, paste, pasteDithered},
        {undo, redo}};
    for (const auto& group : groups) {
        if (!toolButtons.empty())
            toolRows->addItem(new QSpacerItem(8, 1, QSizePolicy::Fixed, QSizePolicy::Fixed));
        for (QAction* a : group) {
            auto* b = new QToolButton(tools);
            b->setObjectName(a->objectName() + "Button");
            b->setDefaultAction(a);
            b->setAutoRaise(true);
            // A tool bar leaves its buttons out of the Tab order; these are in it.
            b->setFocusPolicy(Qt::TabFocus);
            toolRows->addWidget(b);
            toolButtons.push_back(b);
        }
    }

    // The text field keeps room for a word or two however narrow the dialog.
    textEdit->setMinimumWidth(textEdit->fontMetrics().horizontalAdvance("text to draw") + 16);
    fontBox->setMinimumWidth(fontBox->fontMetrics().horizontalAdvance("Sans Serif") + 40);
    auto* options = new QWidget(this);
    options->setObjectName("options");
    auto* optionRows = new FlowLayout(options, 6);
    optionRows->addWidget(labelled(options, "Te&xt:", textEdit));
    optionRows->addWidget(fontBox);
    optionRows->addWidget(fontSize);
    optionRows->addWidget(labelled(options, "&Zoom:", zoomBox));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("canvasScroll");
    m_scroll->setWidget(canvas);
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->setMinimumSize(64, 48);
    m_scroll->viewport()->installEventFilter(this);
    preview = new QLabel(this);
    preview->setObjectName("preview");
    preview->setAccessibleName("Preview of " + QString::fromStdString(m_target.name) + " at 1:1");
    preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    preview->setMinimumSize(1, 1);
    auto* side = new QWidget(this);
    side->setObjectName("sidePanel");
    m_side = new QBoxLayout(QBoxLayout::TopToBottom, side);
    m_side->setContentsMargins(0, 0, 0, 0);
    m_side->addWidget(new QLabel("1:1", side));
    m_side->addWidget(preview);
    auto* labels = new QVBoxLayout;
    const Picture& p = m_target.picture.pixels;
    labels->addWidget(new QLabel(
        QString("%1 × %2, padded to %3").arg(m_target.picture.width).arg(p.height).arg(p.width), side));
    cursorLabel = new QLabel(side);
    cursorLabel->setObjectName("cursorLabel");
    labels->addWidget(cursorLabel);
    labels->addStretch();
    m_side->addLayout(labels);
    m_side->addStretch();
    m_middle = new QBoxLayout(QBoxLayout::LeftToRight);
    m_middle->addWidget(m_scroll, 1);
    m_middle->addWidget(side);

    writeButton = new QPushButton("&Write to Flash", this);
    writeButton->setObjectName("writeButton");
    saveButton = new QPushButton("&Save As…", this);
    saveButton->setObjectName("saveButton");
    closeButton = new QPushButton("&Close", this);
    closeButton->setObjectName("closeButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {writeButton, saveButton, closeButton}) {
        b->setAutoDefault(false); // Enter in the text field draws nothing and writes nothing
        buttons->addWidget(b);
    }
    connect(writeButton, &QPushButton::clicked, this, [this] { writeToFlash(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { saveAs(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { reject(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tools);
    layout->addWidget(options);
    layout->addLayout(m_middle, 1);
    layout->addLayout(buttons);
}

void PictureEditor::setTabOrder() {
    // As the dialog reads: the tools row by row, the text and zoom settings, the picture, the buttons.
    std::vector<QWidget*> chain(toolButtons.begin(), toolButtons.end());
    for (QWidget* w : {static_cast<QWidget*>(textEdit), static_cast<QWidget*>(fontBox),
                       static_cast<QWidget*>(fontSize), static_cast<QWidget*>(zoomBox),
                       static_cast<QWidget*>(canvas), static_cast<QWidget*>(writeButton),
                       static_cast<QWidget*>(saveButton), static_cast<QWidget*>(closeButton)})
        chain.push_back(w);
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        QWidget::setTabOrder(chain[i], chain[i + 1]);
}

// Compares pictures instead of keeping a flag, so undoing back to the written picture counts as
// having nothing to write.
bool PictureEditor::hasUnwrittenEdits() const {
    return canvas->picture() != m_written;
}

namespace {

// The least a picture shows of its height or width at "Fit": a 255 x 1 strip that fits the width at 2 times
// would be a line too thin to draw on, so it gets this much and the view scrolls along it.
constexpr int kLeastFitExtent = 32;

// The largest zoom that shows the picture whole in the room, never less than 1; and for a thin picture
// the zoom that gives its thin side kLeastFitExtent, where the room has that.
int fittingZoom(QSize room, QSize picture) {
    constexpr int kMost = kEditorZooms[std::size(kEditorZooms) - 1];
    if (picture.isEmpty())
        return 1;
    int z = std::min(room.width() / picture.width(), room.height() / picture.height());
    const int thin = std::min(picture.width(), picture.height());
    const int thinRoom = thin == picture.height() ? room.height() : room.width();
    if (z * thin < kLeastFitExtent)
        z = std::max(z, std::min((kLeastFitExtent + thin - 1) / thin, thinRoom / thin));
    return std::clamp(z, 1, kMost);
}

} // namespace

void PictureEditor::applyZoom() {
    // The picture point under the mouse, or under the view's centre, stays where it is on the screen.
    QWidget* view = m_scroll->viewport();
    const std::optional<QPoint> mouse = canvas->mousePosition();
    QPoint anchor = view->rect().center();
    if (mouse && view->rect().contains(canvas->mapTo(view, *mouse)))
        anchor = canvas->mapTo(view, *mouse);
    const int before = canvas->zoom();
    const QPointF point = QPointF(anchor - canvas->pos()) / before;

    const int index = zoomBox->currentIndex();
    if (index <= 0) {
        const QSize picture(canvas->picture().pixels.width, canvas->picture().height());
        canvas->setZoom(fittingZoom(view->size(), picture));
    } else {
        canvas->setZoom(kEditorZooms[index - 1]);
    }
    const int after = canvas->zoom();
    if (after == before)
        return;
    m_scroll->horizontalScrollBar()->setValue(static_cast<int>(std::lround(point.x() * after)) - anchor.x());
    m_scroll->verticalScrollBar()->setValue(static_cast<int>(std::lround(point.y() * after)) - anchor.y());
}

void PictureEditor::followStroke(QPoint canvasPosition) {
    m_strokeInView = canvas->mapTo(m_scroll->viewport(), canvasPosition);
    const int margin = canvas->zoom();
    m_scroll->ensureVisible(canvasPosition.x(), canvasPosition.y(), margin, margin);
    if (m_scroll->viewport()->rect().contains(m_strokeInView))
        m_autoScroll->stop();
    else if (!m_autoScroll->isActive())
        m_autoScroll->start();
}

void PictureEditor::scrollTowardsStroke() {
    const QRect view = m_scroll->viewport()->rect();
    if (!canvas->stroking() || view.contains(m_strokeInView)) {
        m_autoScroll->stop();
        return;
    }
    const int step = canvas->zoom();
    QScrollBar* h = m_scroll->horizontalScrollBar();
    QScrollBar* v = m_scroll->verticalScrollBar();
    if (m_strokeInView.x() < view.left())
        h->setValue(h->value() - step);
    else if (m_strokeInView.x() > view.right())
        h->setValue(h->value() + step);
    if (m_strokeInView.y() < view.top())
        v->setValue(v->value() - step);
    else if (m_strokeInView.y() > view.bottom())
        v->setValue(v->value() + step);
    // The mouse stands still while the picture moves under it: the stroke reaches what is now there.
    const QPoint inView = m_strokeInView;
    canvas->strokeTo(canvas->mapFrom(m_scroll->viewport(), inView));
    m_strokeInView = inView;
}

void PictureEditor::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    foldSidePanel();
}

void PictureEditor::foldSidePanel() {
    // Beside the canvas the side panel takes a column the canvas needs more on a narrow screen.
    const bool narrow = width() < 560;
    m_middle->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_side->setDirection(narrow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void PictureEditor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_sized) {
        m_sized = true;
        sizeToScreen();
    }
}

void PictureEditor::sizeToScreen() {
    const QScreen* s = screen();
    if (!s)
        return;
    const QSize frame = frameGeometry().size() - size();
    const QSize room = s->availableSize() - frame;
    const QSize picture(canvas->picture().pixels.width, std::max(canvas->picture().height(), 1));
    // The zoom the view gets at a size of the dialog: the rows of tools wrap with the width.
    const auto zoomAt = [&](QSize size) {
        resize(size);
        if (QLayout* l = layout())
            l->activate();
        return fittingZoom(m_scroll->viewport()->size(), picture);
    };
    // The whole room first, where the rows wrap least; then only what the picture needs at that zoom,
    // unless the narrower dialog wraps into rows that cost the picture a step.
    const int most = zoomAt(room);
    const QSize chrome = size() - m_scroll->viewport()->size();
    QSize size = (chrome + picture * most + QSize(2, 2)).expandedTo(minimumSizeHint()).boundedTo(room);
    if (QLayout* l = layout(); l && l->hasHeightForWidth())
        size.setHeight(std::min(room.height(), std::max(size.height(), l->totalHeightForWidth(size.width()))));
    const int z = zoomAt(size);
    const QSize view = m_scroll->viewport()->size();
    if (z < most || view.width() < picture.width() * z || view.height() < picture.height() * z)
        size = room;
    resize(size);
    const QRect area = s->availableGeometry();
    const QSize outer = frameGeometry().size();
    move(area.topLeft() + QPoint(area.width() - outer.width(), area.height() - outer.height()) / 2);
}

// Steps from the zoom in use, not from the box's index, so it also works out of "Fit": from a
// fitted 5, in gives 6 and out gives 4. At either end next stays as it is.
void PictureEditor::stepZoom(int direction) {
    const int now = canvas->zoom();
    int next = now;
    if (direction > 0) {
        for (const int z : kEditorZooms)
            if (z > now) {
                next = z;
                break;
            }
    } else {
        // No break here: the table ascends, so the last match is the largest zoom below the
        // current one. The table must stay sorted for both directions.
        for (const int z : kEditorZooms)
            if (z < now)
                next = z;
    }
    // The zoom is changed through the box, whose signal calls applyZoom, so that the box and the
    // canvas cannot disagree.
    const auto* at = std::find(std::begin(kEditorZooms), std::end(kEditorZooms), next);
    if (at != std::end(kEditorZooms))
        zoomBox->setCurrentIndex(static_cast<int>(at - std::begin(kEditorZooms)) + 1);
}

bool PictureEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize && zoomBox->currentIndex() <= 0)
        applyZoom();
    // The event is passed on, not consumed, so the scroll area still handles its own resize.
    return QDialog::eventFilter(watched, event);
}

// Takes the picture from before the edit; the canvas already holds the new one. Past the limit the
// oldest step is dropped. Redo is cleared because its pictures followed from a state that this
// edit has replaced.
void PictureEditor::edited(const EditedPicture& before) {
    m_undo.push_back(before);
    if (m_undo.size() > kUndoSteps)
        m_undo.erase(m_undo.begin());
    m_redo.clear();
    updateState();
}

// Moves one picture between the stacks, with the canvas as the middle place. With A, B in m_undo
// and C shown, a step back shows B and leaves A in m_undo and C in m_redo. The two stacks together
// keep their size, so kUndoSteps bounds them both.
void PictureEditor::stepUndo(StepDirection direction) {
    const bool back = direction == StepDirection::Back;
    std::vector<EditedPicture>& from = back ? m_undo : m_redo;
    std::vector<EditedPicture>& to = back ? m_redo : m_undo;
    if (from.empty())
        return;
    to.push_back(canvas->picture());
    // setPicture takes a reference into the stack, so the pop has to come after it. This step must
    // not reach edited(), which would clear m_redo.
    canvas->setPicture(from.back());
    from.pop_back();
    updateState();
}

void PictureEditor::pasteClipboard(PasteShades shades) {
    const ClipboardPicture taken = readClipboardPicture(QApplication::clipboard()->mimeData());
    const QImage& image = taken.image;
    if (image.isNull()) {
        m_dialogs.message(taken.refusal.isEmpty() ? "The clipboard holds no picture to paste."
                                                  : taken.refusal.toStdString());
        return;
    }
    // What is transparent is laid on white, as the flash has no transparency and its background is white.
    const Picture source = toPicture(image, ImageAlpha::OnWhite);
    canvas->apply([&](EditedPicture& picture) { pasteFitted(picture, source, shades); });
}

void PictureEditor::updateText() {
    // A pixel size, unlike a point size, does not depend on the screen's resolution, so the number
    // chosen refers to the picture's own pixels.
    QFont font = fontBox->currentFont();
    font.setPixelSize(fontSize->value());
    canvas->setText(textEdit->text(), font);
}

void PictureEditor::updateState() {
    undo->setEnabled(!m_undo.empty());
    redo->setEnabled(!m_redo.empty());
    writeButton->setEnabled(!m_flashLost && hasUnwrittenEdits());
    setWindowModified(hasUnwrittenEdits());
}

void PictureEditor::writeToFlash() {
    if (m_flashLost || !m_target.writeToFlash)
        return;
    const EditedPicture edited = canvas->picture();
    const EditWrite result = m_target.writeToFlash(edited.pixels);
    if (result.written)
        m_written = edited;
    if (result.readAfresh) {
        // The edits are given up for what the flash holds now: nothing left to write, nothing to undo.
        m_undo.clear();
        m_redo.clear();
        m_written = *result.readAfresh;
        canvas->setPicture(*result.readAfresh);
    }
    if (result.flashLost) {
        m_flashLost = true;
        m_dialogs.message("The window has no flash open any more: " + m_target.name +
                          " cannot be written to it. \"Save As…\" still saves the picture.");
    }
    updateState();
}

void PictureEditor::saveAs() {
    // An empty result means no path was chosen, and nothing is saved. Saving to a file leaves
    // m_written alone: the edits are still missing from the flash.
    const auto path = m_dialogs.execute(m_target.saveDialog);
    if (!path)
        return;
    try {
        m_target.saveAs(canvas->picture().pixels, *path);
    } catch (const std::exception& e) {
        // Caught here because an exception must not leave a slot and pass through Qt's event loop.
        m_dialogs.message(e.what());
    }
}

void PictureEditor::reject() {
    if (hasUnwrittenEdits() && m_flashLost) {
        // No write to offer: the edits stay only in a file the user saves them to.
        if (m_dialogs.choose(m_target.name + " has edits that are not written to the flash, which the window "
                                             "no longer has open.",
                             {"Discard", "Stay"}) != 0)
            return;
    } else if (hasUnwrittenEdits()) {
        const size_t choice =
            m_dialogs.choose(m_target.name + " has edits that are not written to the flash.",
                             {"Write to Flash", "Discard", "Stay"});
        if (choice == 0)
            writeToFlash();
        if (choice >= 2 || (choice == 0 && hasUnwrittenEdits()))
            return;
    }
    QDialog::reject();
}

} // namespace x35::app
