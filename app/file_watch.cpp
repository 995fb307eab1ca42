#include "app/file_watch.h"

#include <QFileInfo>

namespace x35::app {

namespace {

// Long enough for the notes of one save to come in together, short enough that the window says what
// happened within a blink.
constexpr int kQuietMs = 120;

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

} // namespace

FileLook lookAt(const std::string& path) {
    FileLook look;
    look.identity = identityOfPath(path);
    if (!look.identity)
        return look;
    const QFileInfo info(QString::fromStdString(path));
    look.size = info.size();
    look.modified = info.lastModified();
    look.changed = info.metadataChangeTime();
    return look;
}

FileDifference differenceOf(const FileLook& before, const FileLook& now) {
    if (before == now)
        return FileDifference::None;
    if (!now.identity)
        return FileDifference::Deleted;
    if (!before.identity)
        return FileDifference::Made;
    if (now.identity != before.identity)
        return FileDifference::Replaced;
    return now.size < before.size ? FileDifference::CutShort : FileDifference::Changed;
}

FileWatch::FileWatch(std::function<void()> settled, QObject* parent)
    : QObject(parent), m_settled(std::move(settled)) {
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] { settle(); });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString& p) { noted(p); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& p) { noted(p); });
}

void FileWatch::watch(const std::string& dump, const std::string& journal) {
    stop();
    m_dump = QString::fromStdString(dump);
    m_journal = QString::fromStdString(journal);
    // A name that is missing is watched through its folder until it appears.
    QStringList names{m_dump, folderOf(m_dump)};
    if (!m_journal.isEmpty())
        names << m_journal << folderOf(m_journal);
    names.removeDuplicates();
    for (const QString& name : names)
        if (QFileInfo::exists(name))
            m_watcher.addPath(name);
}

void FileWatch::stop() {
    m_quiet.stop();
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_dump.clear();
    m_journal.clear();
}

void FileWatch::settleSoon() {
    if (!m_dump.isEmpty() && !m_quiet.isActive())
        m_quiet.start();
}

void FileWatch::noted(const QString&) {
    // The first note of a burst starts the moment; the rest fall into it, so that a program writing on and
    // on is still looked into once a moment, not never.
    settleSoon();
}

void FileWatch::settle() {
    // A file replaced by rename, or made since, is watched again under its name.
    for (const QString& name : {m_dump, m_journal})
        if (!name.isEmpty() && !m_watcher.files().contains(name) && QFileInfo::exists(name))
            m_watcher.addPath(name);
    ++m_settles;
    m_settled();
}

} // namespace x35::app
