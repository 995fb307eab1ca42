// Files that come from outside the window: named on the command line (a file manager's "Open with") or
// dropped onto it. Each takes the road of the command that would open it from its dialog.
#include "app/unit1.h"
#include "base/hex_text.h"
#include "skins/skin_file.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <filesystem>

namespace x35::app {

namespace {

// The source view's side of the pictures panel, left of the picture list: "From File:", the view, "Open"
// and "->" (in the panel's coordinates).
constexpr QRect kFromFilePanel{0, 0, 180, 257};

std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A dropped file's name as the bytes its URL holds: a name that is not valid UTF-8 stays percent-encoded in
// the URL, where QUrl::toLocalFile would turn its bytes into replacement characters.
std::string localPath(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// Made absolute at once, byte for byte: "Insert To Flash" reads the skin again later, by this name.
std::string absolutePath(const std::string& path) {
    return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
}

enum class Kind { Flash, Skin, Picture, Other };

Kind kindOf(const std::string& path) {
    // A skin is known as the command line knows it: by its name, or by its first line whatever its name,
    // as a file manager offers it.
    if (isSkinFile(path))
        return Kind::Skin;
    if (hasExtension(path, ".bin"))
        return Kind::Flash;
    if (hasExtension(path, ".bmp") || hasExtension(path, ".png"))
        return Kind::Picture;
    return Kind::Other;
}

constexpr const char* kOneFileMessage = "x35skin takes one file at a time.";

} // namespace

void TForm1::openCommandLine(const QStringList& files) {
    std::vector<std::string> names;
    for (const QString& file : files)
        names.push_back(localPath(file));
    openArguments(names);
}

void TForm1::openArguments(const std::vector<std::string>& files) {
    if (files.empty())
        return;
    if (files.size() > 1) {
        run([this] { m_dialogs->message(kOneFileMessage); });
        return;
    }
    const std::string path = absolutePath(files.front());
    run([this, path] { openOutsideFile(path, Arrival::CommandLine); });
}

void TForm1::openOutsideFile(const std::string& path, Arrival arrival) {
    const Kind kind = kindOf(path);
    if (arrival == Arrival::CommandLine && kind != Kind::Flash && kind != Kind::Skin) {
        m_dialogs->message(quoted(path) + " is neither a full flash (.bin) nor a skin (.skn).");
        return;
    }
    switch (kind) {
    case Kind::Flash:
        closeFlash();
        m_folders.remember(FileKind::Flash, path);
        openFlashFile(path);
        return;
    case Kind::Skin:
        m_session.CurrentSkinPath = path;
        showSkinHeader();
        return;
    case Kind::Picture:
        if (arrival != Arrival::DroppedOnFromFile) {
            m_dialogs->message("To take " + quoted(path) +
                               " as the source picture, drop it on the \"From File\" panel.");
        } else if (Button3->isEnabled()) {
            // Taken whenever "Open" would take it; otherwise the reason "Open" is not there yet.
            m_folders.remember(FileKind::Picture, path);
            takeSourcePicture(path);
        } else {
            flashWithTableOrSay();
        }
        return;
    case Kind::Other:
        m_dialogs->message(quoted(path) +
                           " is neither a full flash (.bin), a skin (.skn) nor a picture (.bmp, .png).");
        return;
    }
}

bool TForm1::isOnFromFilePanel(QPoint windowPosition) const {
    return GroupBox3->geometry().contains(windowPosition) &&
           kFromFilePanel.contains(GroupBox3->mapFrom(this, windowPosition));
}

// A drop is only ever read, never taken: accepted as a copy, so that a program that proposed a move does
// not delete a file the window never moved. A drag that offers no copy is not taken.
template <class Event> static void acceptAsCopy(Event* event) {
    if (event->mimeData()->hasUrls() && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    acceptAsCopy(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    acceptAsCopy(event);
}

void TForm1::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    acceptAsCopy(event);
    if (urls.isEmpty() || !event->isAccepted())
        return;
    std::string refusal;
    if (urls.size() > 1)
        refusal = kOneFileMessage;
    else if (!urls.front().isLocalFile())
        refusal = quoted(urls.front().toDisplayString().toStdString()) + " is not a file on this computer.";
    const std::string path = localPath(urls.front());
    const bool onFromFile = isOnFromFilePanel(event->position().toPoint());
    // The command runs once the drop is over: the program the file came from waits for the drop to end,
    // and must not wait for the user to answer a message box.
    QTimer::singleShot(0, this, [this, refusal, path, onFromFile] {
        run([this, refusal, path, onFromFile] {
            if (!refusal.empty())
                m_dialogs->message(refusal);
            else
                openOutsideFile(path, onFromFile ? Arrival::DroppedOnFromFile : Arrival::DroppedElsewhere);
        });
    });
}

} // namespace x35::app
