#pragma once

#include "app/dialogs.h"
#include "app/edit_canvas.h"
#include "change/journal_types.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QBoxLayout;
class QComboBox;
class QTimer;
class QToolButton;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace x35::app {

// What a "Write to Flash" came to. The window has said why when nothing was written.
struct EditWrite {
    bool written = false;
    // Another program changed the picture in the flash since the editor read it, and the user chose to
    // read it afresh: the picture as the flash holds it now, which the editor starts again from.
    std::optional<EditedPicture> readAfresh;
    // The window has no flash open any more: the editor can no longer write, only save.
    bool flashLost = false;
};

// The picture the editor is opened on, and what it may do with it. The editor never touches the dump: the
// window writes it and saves it.
struct EditTarget {
    std::string name; // "5_wbmp", for the caption and the question on closing
    EditedPicture picture;
    // Writes the picture into the flash as one change, or says why not.
    std::function<EditWrite(const Picture&)> writeToFlash;
    // Saves the picture as BMP, or PNG for a name that ends in .png; throws Error when it cannot.
    std::function<void(const Picture&, const std::string& path)> saveAs;
    FileDialog saveDialog;
};

// The zooms the editor offers besides fitting the picture to the view.
inline constexpr int kEditorZooms[] = {1, 2, 3, 4, 6, 8, 12, 16};

// The modal picture editor: the picture whole and zoomed, the tools, a 1:1 preview, and the edits'
// own undo (Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y), which never reaches the dump. "Write to Flash" hands the picture
// to the window; closing with edits not written asks whether to write, discard or stay.
class PictureEditor : public QDialog {
public:
    PictureEditor(QWidget* parent, Dialogs& dialogs, EditTarget target);

    EditCanvas* canvas;
    QAction *pencil, *line, *rectangle, *filledRectangle, *fill, *text, *select;
    QAction *invert, *flipHorizontal, *flipVertical, *paste, *pasteDithered;
    QAction *undo, *redo, *zoomIn, *zoomOut;
    QComboBox* zoomBox; // "Fit", then the zooms
    QLineEdit* textEdit;
    QFontComboBox* fontBox;
    QSpinBox* fontSize; // in pixels
    QLabel* cursorLabel;
    QLabel* preview;
    QPushButton *writeButton, *saveButton, *closeButton;
    // The tools and commands as buttons, in the Tab order; they wrap into rows where the dialog is narrow.
    std::vector<QToolButton*> toolButtons;

    // The picture as edited so far.
    const EditedPicture& picture() const { return canvas->picture(); }
    // Whether there are edits that the flash does not hold yet.
    bool hasUnwrittenEdits() const;
    // The zoom in use: the fitting one while "Fit" is chosen.
    int zoom() const { return canvas->zoom(); }
    // Steps through "Fit" and the zooms: +1 in, -1 out.
    void stepZoom(int direction);

    // Closing: asks when edits are not written yet, and stays when the user says so.
    void reject() override;

protected:
    // "Fit" follows the room the view has, which the layout gives it after the dialog's own resize.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Narrow: the side panel folds under the canvas.
    void resizeEvent(QResizeEvent* event) override;
    // The first showing sizes the dialog to the picture at the largest zoom the screen has room for.
    void showEvent(QShowEvent* event) override;

private:
    void createTools();
    void createLayout();
    QAction* toolAction(const char* name, const QString& caption, EditCanvas::Tool tool, QKeySequence key);
    QAction* commandAction(const char* name, const QString& caption, const std::function<void()>& command);
    void applyZoom();
    void sizeToScreen();
    void foldSidePanel();
    void setTabOrder();
    // The view follows a stroke to the edge, and goes on scrolling while the mouse is held past it.
    void followStroke(QPoint canvasPosition);
    void scrollTowardsStroke();
    void edited(const EditedPicture& before);
    void stepUndo(StepDirection direction);
    void pasteClipboard(PasteShades shades);
    void updateText();
    void updateState();
    void writeToFlash();
    void saveAs();

    Dialogs& m_dialogs;
    EditTarget m_target;
    QScrollArea* m_scroll = nullptr;
    QBoxLayout *m_middle = nullptr, *m_side = nullptr;
    QTimer* m_autoScroll = nullptr;
    QPoint m_strokeInView; // where the stroke's mouse is, in the view's coordinates
    bool m_sized = false;
    std::vector<EditedPicture> m_undo, m_redo;
    EditedPicture m_written; // what the flash holds, as far as the editor knows
    bool m_flashLost = false;
};

} // namespace x35::app
