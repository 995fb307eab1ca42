/*
 * Stores one folder per file kind in the user's settings and hands it back only while it still
 * exists, converting between the file system's encoding and QString on the way in and out.
 */
#include "app/dialog_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace x35::app {

namespace {

QString keyOf(FileKind kind) {
    switch (kind) {
    case FileKind::Flash:
        return QStringLiteral("folders/flash");
    case FileKind::Picture:
        return QStringLiteral("folders/pictures");
    }
    return {};
}

// Opened for each use and closed at once, so that a second window or run sees the change.
std::unique_ptr<QSettings> userSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("x35skin"), QStringLiteral("x35skin"));
}

} // namespace

std::string DialogFolders::folder(FileKind kind) const {
    const QString folder = userSettings()->value(keyOf(kind)).toString();
    if (folder.isEmpty() || !QDir(folder).exists())
        return {};
    return QFile::encodeName(folder).toStdString();
}

void DialogFolders::remember(FileKind kind, const std::string& filePath) {
    // "/a/b/c.bin" is stored as "/a/b". A relative name is resolved against the current directory
    // now, because a later run may start in another one.
    const QFileInfo file(QFile::decodeName(QByteArray::fromStdString(filePath)));
    userSettings()->setValue(keyOf(kind), file.absolutePath());
}

} // namespace x35::app
