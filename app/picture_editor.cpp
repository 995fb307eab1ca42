#include "app/picture_editor.h"

#include "app/picture_view.h"
#include "app/shortcut_keys.h"
#include "pictures/picture_image.h"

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
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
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
    canvas->onShown = [this] { preview->setPixmap(QPixmap::fromImage(toQImage(canvas->shown().pixels))); };
    canvas->onCursor = [this](std::optional<QPoint> p) {
        cursorLabel->setText(p ? QString("x %1, y %2").arg(p->x()).arg(p->y()) : QString());
    };
    canvas->onZoomStep = [this](int direction) { stepZoom(direction); };
    createTools();
    createLayout();
    updateText();
    canvas->onShown();
    updateState();
    // At twice the scale a 1280 x 1024 screen is 640 x 512 points: the dialog never asks for more room
    // than the screen has, and the view scrolls.
    QSize size = sizeHint().expandedTo({820, 520});
    if (const QScreen* s = screen())
        size = size.boundedTo(s->availableSize() * 9 / 10);
    resize(size);
    canvas->setFocus();
}

QAction* PictureEditor::toolAction(const char* name, const QString& caption, EditCanvas::Tool tool,
                                   QKeySequence key) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setCheckable(true);
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, [this, tool] { canvas->setTool(tool); });
    return action;
}

QAction* PictureEditor::commandAction(const char* name, const QString& caption,
                                      const std::function<void()>& command) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, command);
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
    flipVertical = commandAction("flipVertical", "Flip ↕", edit(flipVertically));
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

void PictureEditor::createLayout() {
    auto* toolbar = new QToolBar(this);
    toolbar->addActions({pencil, line, rectangle, filledRectangle, fill, text, select});
    toolbar->addSeparator();
    toolbar->addActions({invert, flipHorizontal, flipVertical, paste, pasteDithered});
    toolbar->addSeparator();
    toolbar->addActions({undo, redo});
    auto* textRow = new QHBoxLayout;
    textRow->addWidget(new QLabel("Text:", this));
    textRow->addWidget(textEdit, 2);
    textRow->addWidget(fontBox, 1);
    textRow->addWidget(fontSize);
    textRow->addSpacing(12);
    textRow->addWidget(new QLabel("Zoom:", this));
    textRow->addWidget(zoomBox);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("canvasScroll");
    m_scroll->setWidget(canvas);
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->viewport()->installEventFilter(this);
    preview = new QLabel(this);
    preview->setObjectName("preview");
    preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel("1:1", this));
    side->addWidget(preview);
    side->addStretch();
    const Picture& p = m_target.picture.pixels;
    auto* size = new QLabel(
        QString("%1 × %2, padded to %3").arg(m_target.picture.width).arg(p.height).arg(p.width), this);
    side->addWidget(size);
    cursorLabel = new QLabel(this);
    cursorLabel->setObjectName("cursorLabel");
    side->addWidget(cursorLabel);
    auto* middle = new QHBoxLayout;
    middle->addWidget(m_scroll, 1);
    middle->addLayout(side);

    writeButton = new QPushButton("Write to Flash", this);
    saveButton = new QPushButton("Save As…", this);
    closeButton = new QPushButton("Close", this);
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
    layout->addWidget(toolbar);
    layout->addLayout(textRow);
    layout->addLayout(middle, 1);
    layout->addLayout(buttons);
}

bool PictureEditor::hasUnwrittenEdits() const {
    return canvas->picture() != m_written;
}

namespace {

// The largest of the zooms that shows the picture whole in the room, and never less than 1.
int fittingZoom(QSize room, QSize picture) {
    if (picture.isEmpty())
        return 1;
    const int z = std::min(room.width() / picture.width(), room.height() / picture.height());
    return std::clamp(z, 1, kEditorZooms[std::size(kEditorZooms) - 1]);
}

} // namespace

void PictureEditor::applyZoom() {
    const int index = zoomBox->currentIndex();
    if (index <= 0) {
        const QSize picture(canvas->picture().pixels.width, canvas->picture().height());
        canvas->setZoom(fittingZoom(m_scroll->viewport()->size(), picture));
    } else {
        canvas->setZoom(kEditorZooms[index - 1]);
    }
}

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
        for (const int z : kEditorZooms)
            if (z < now)
                next = z;
    }
    const auto* at = std::find(std::begin(kEditorZooms), std::end(kEditorZooms), next);
    if (at != std::end(kEditorZooms))
        zoomBox->setCurrentIndex(static_cast<int>(at - std::begin(kEditorZooms)) + 1);
}

bool PictureEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize && zoomBox->currentIndex() <= 0)
        applyZoom();
    return QDialog::eventFilter(watched, event);
}

void PictureEditor::edited(const EditedPicture& before) {
    m_undo.push_back(before);
    if (m_undo.size() > kUndoSteps)
        m_undo.erase(m_undo.begin());
    m_redo.clear();
    updateState();
}

void PictureEditor::stepUndo(StepDirection direction) {
    const bool back = direction == StepDirection::Back;
    std::vector<EditedPicture>& from = back ? m_undo : m_redo;
    std::vector<EditedPicture>& to = back ? m_redo : m_undo;
    if (from.empty())
        return;
    to.push_back(canvas->picture());
    canvas->setPicture(from.back());
    from.pop_back();
    updateState();
}

void PictureEditor::pasteClipboard(PasteShades shades) {
    const QImage image = QApplication::clipboard()->image();
    if (image.isNull()) {
        m_dialogs.message("The clipboard holds no picture to paste.");
        return;
    }
    // What is transparent is laid on white, as the flash has no transparency and its background is white.
    const Picture source = toPicture(image, ImageAlpha::OnWhite);
    canvas->apply([&](EditedPicture& picture) { pasteFitted(picture, source, shades); });
}

void PictureEditor::updateText() {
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
    const auto path = m_dialogs.execute(m_target.saveDialog);
    if (!path)
        return;
    try {
        m_target.saveAs(canvas->picture().pixels, *path);
    } catch (const std::exception& e) {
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
