#include "app/dialogs.h"

#include "base/text_escape.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace x35::app {

// Walks the parts two at a time, so a trailing description without a pattern is dropped: "A|*.a|B"
// gives just "A (*.a)". An empty filter gives an empty string.
std::string qtNameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString& pattern = parts[i + 1];
        // Qt takes the patterns from the last parentheses; a description that already shows them is kept.
        if (description.contains("(" + pattern + ")"))
            filters << description;
        else
            filters << description + " (" + pattern + ")";
    }
    return filters.join(";;").toStdString();
}

// Strips one leading "*." or "." and nothing else: "*.bmp" and ".bmp" both give "bmp", and "bmp"
// stays as it is. The longer prefix is tested first.
std::string qtDefaultSuffix(const std::string& defaultExt) {
    std::string suffix = defaultExt;
    if (suffix.rfind("*.", 0) == 0)
        suffix.erase(0, 2);
    else if (suffix.rfind('.', 0) == 0)
        suffix.erase(0, 1);
    return suffix;
}

namespace {

constexpr int kPreviewSide = 160;

// The highlighted picture, 1:1 when it fits (these pictures are tiny), shrunk otherwise, with its size.
class PicturePreview : public QWidget {
public:
    explicit PicturePreview(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        m_picture = new QLabel(this);
        m_picture->setObjectName("PicturePreview");
        // The fixed size keeps the dialog's layout from jumping as pictures of different sizes are
        // highlighted.
        m_picture->setFixedSize(kPreviewSide, kPreviewSide);
        m_picture->setAlignment(Qt::AlignCenter);
        m_picture->setFrameShape(QFrame::StyledPanel);
        m_size = new QLabel(this);
        m_size->setTextFormat(Qt::PlainText);
        m_size->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_picture);
        layout->addWidget(m_size);
        layout->addStretch();
    }

    // Called with whatever entry is highlighted, folders included. What cannot be read as an image
    // clears both labels, so the previous picture does not linger beside another name.
    void showFile(const QString& path) {
        QImageReader reader(path);
        const QImage image = reader.read();
        if (image.isNull()) {
            m_picture->clear();
            m_size->clear();
            return;
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        // Only shrinks: 320 x 100 becomes 160 x 50, while 100 x 65 stays as it is. The fast
        // transformation picks existing pixels and does not blend them. The text below still gives
        // the size of the file's image, not of the shrunk copy.
        if (pixmap.width() > kPreviewSide || pixmap.height() > kPreviewSide)
            pixmap = pixmap.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::FastTransformation);
        m_picture->setPixmap(pixmap);
        m_size->setText(QString("%1 x %2").arg(image.width()).arg(image.height()));
    }

private:
    QLabel* m_picture;
    QLabel* m_size;
};

// Qt's own file dialog sizes its columns for short names and sizes ("474…KiB"): once it is shown, the
// columns other than the name take what their texts need and the name the rest.
class ReadableColumns : public QObject {
public:
    using QObject::QObject;

protected:
    // Looks the list up by the object name it has inside Qt's own dialog; where no such view is
    // found, nothing is changed. The event itself is not consumed, so the dialog still handles
    // being shown.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* view = watched->findChild<QTreeView*>("treeView")) {
                QHeaderView* header = view->header();
                // The last column would otherwise claim the spare width that is meant for the name
                // in column 0.
                header->setStretchLastSection(false);
                header->setSectionResizeMode(QHeaderView::ResizeToContents);
                header->setSectionResizeMode(0, QHeaderView::Stretch);
                // Leaves room for a long size text, with 16 pixels over for the margins.
                header->setMinimumSectionSize(view->fontMetrics().horizontalAdvance("1023.9 KiB") + 16);
            }
        return QObject::eventFilter(watched, event);
    }
};

// The suffix a pattern such as "PNG pictures (*.png)" stands for, or empty for "*".
QString suffixOfFilter(const QString& nameFilter) {
    const qsizetype open = nameFilter.lastIndexOf("(*.");
    if (open < 0)
        return {};
    const qsizetype end = nameFilter.indexOf(QRegularExpression("[ );]"), open + 3);
    return nameFilter.mid(open + 3, end < 0 ? -1 : end - open - 3);
}

// Dialogs live on the stack of the method that shows them and are gone when it returns. The parent
// is not owned and has to outlive this object.
class WidgetDialogs : public Dialogs {
public:
    WidgetDialogs(QWidget* parent, std::string title) : m_parent(parent), m_title(std::move(title)) {}

    std::optional<std::string> execute(const FileDialog& settings) override {
        QFileDialog dialog(m_parent);
        dialog.setAcceptMode(settings.mode == FileDialog::Mode::Save ? QFileDialog::AcceptSave
                                                                     : QFileDialog::AcceptOpen);
        // In save mode the file mode is left at Qt's default, which accepts names that do not
        // exist.
        if (settings.mode == FileDialog::Mode::Open)
            dialog.setFileMode(settings.acceptMissingFile ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // The save dialogs replace an existing file without a second question, as the commands promise.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        // The helper joins its filters with ";;", so splitting there recovers the list and the
        // second group can be appended after the first.
        QStringList filters = QString::fromStdString(qtNameFilters(settings.filter)).split(";;");
        if (!settings.moreFilters.empty())
            filters += QString::fromStdString(qtNameFilters(settings.moreFilters)).split(";;");
        dialog.setNameFilters(filters);
        const QString suffix = QString::fromStdString(qtDefaultSuffix(settings.defaultExt));
        dialog.setDefaultSuffix(suffix);
        // A name typed under the PNG filter becomes a .png; under "All files" the design's extension.
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, suffix](const QString& f) {
            // Runs when the user picks a filter; until then the request's own extension applies.
            // Choosing "All files (*)" brings that extension back.
            const QString chosen = suffixOfFilter(f);
            dialog.setDefaultSuffix(chosen.isEmpty() ? suffix : chosen);
        });
        // Has to stay alive while the dialog runs, as the dialog calls into it when it is shown.
        ReadableColumns columns;
        dialog.installEventFilter(&columns);
        if (!settings.initialDir.empty())
            dialog.setDirectory(QString::fromStdString(settings.initialDir));
        if (!settings.fileName.empty())
            dialog.selectFile(QString::fromStdString(settings.fileName));
        if (settings.preview) {
            // The preview needs Qt's own dialog: a platform dialog has no room for a widget of ours.
            dialog.setOption(QFileDialog::DontUseNativeDialog, true);
            // The grid is looked up after native dialogs are switched off, since it belongs to
            // Qt's own. With 3 columns, numbered 0 to 2, the preview goes into a new column 3 and
            // spans all the rows. If the layout is not a grid, the dialog runs without a preview.
            if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
                // Owned by the dialog and deleted with it.
                auto* preview = new PicturePreview(&dialog);
                grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
                QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreview::showFile);
            }
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first().toStdString();
    }

    void message(const std::string& text) override {
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(m_title), QString::fromStdString(text),
                        QMessageBox::Ok, m_parent);
        box.setTextFormat(Qt::PlainText); // messages quote file names, which may look like markup
        box.exec();
    }

    bool question(const std::string& text) override {
        QMessageBox box(QMessageBox::Question, QString::fromStdString(m_title), QString::fromStdString(text),
                        QMessageBox::Yes | QMessageBox::No, m_parent);
        box.setTextFormat(Qt::PlainText);
        // Enter on an untouched box therefore answers No. Closing the box also yields false, since
        // only Yes counts as consent.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    // The platform may arrange buttons by role, so the answer is found by comparing button
    // pointers and not by position on screen. With no choices there is nothing to show, and 0 is
    // returned although it is not a valid index.
    size_t choose(const std::string& text, const std::vector<std::string>& choices) override {
        if (choices.empty())
            return 0;
        QMessageBox box(QMessageBox::Question, QString::fromStdString(m_title), QString::fromStdString(text),
                        QMessageBox::NoButton, m_parent);
        box.setTextFormat(Qt::PlainText);
        std::vector<QAbstractButton*> buttons;
        for (size_t i = 0; i < choices.size(); ++i) {
            const bool last = i + 1 == choices.size();
            buttons.push_back(box.addButton(QString::fromStdString(choices[i]),
                                            last ? QMessageBox::RejectRole : QMessageBox::ActionRole));
        }
        // Escape and the window's close button now act as the last choice; Qt picks an escape
        // button by itself only in some combinations of buttons.
        if (!buttons.empty())
            box.setEscapeButton(buttons.back());
        box.exec();
        const auto taken = std::find(buttons.begin(), buttons.end(), box.clickedButton());
        // Of three choices, the second button gives 1; a box that ends without a known button
        // gives 2, the last.
        return taken == buttons.end() ? choices.size() - 1 : static_cast<size_t>(taken - buttons.begin());
    }

    void showModal(QDialog& dialog) override { dialog.exec(); }

private:
    QWidget* m_parent;
    std::string m_title;
};

} // namespace

std::unique_ptr<Dialogs> makeWidgetDialogs(QWidget* parent, const std::string& title) {
    return std::make_unique<WidgetDialogs>(parent, title);
}

namespace {

class EscapingDialogs : public Dialogs {
public:
    explicit EscapingDialogs(std::unique_ptr<Dialogs> inner) : m_inner(std::move(inner)) {}
    std::optional<std::string> execute(const FileDialog& dialog) override { return m_inner->execute(dialog); }
    void message(const std::string& text) override { m_inner->message(shownText(text)); }
    bool question(const std::string& text) override { return m_inner->question(shownText(text)); }
    size_t choose(const std::string& text, const std::vector<std::string>& choices) override {
        return m_inner->choose(shownText(text), choices);
    }
    void showModal(QDialog& dialog) override { m_inner->showModal(dialog); }

private:
    std::unique_ptr<Dialogs> m_inner;
};

} // namespace

std::string shownText(const std::string& text) {
    // A message's own line breaks stay; only what is inside a line is escaped.
    std::string shown;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        shown += escapedText(std::string_view(text).substr(start, end - start));
        if (end == std::string::npos)
            return shown;
        shown += '\n';
        start = end + 1;
    }
}

std::unique_ptr<Dialogs> showingNamesEscaped(std::unique_ptr<Dialogs> dialogs) {
    return std::make_unique<EscapingDialogs>(std::move(dialogs));
}

} // namespace x35::app
