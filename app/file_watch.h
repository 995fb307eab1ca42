#pragma once

// The open dump and its journal, watched for the writes of other programs: a hex editor saving beside the
// window, a copy over the dump's name, a journal deleted. The system's notes come in bursts (an editor
// that saves writes, truncates and renames), so they are gathered for a moment and handed on once; what
// really differs is for the window to find out, since its own writes are noted the same way.

#include "base/file_layer.h"

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace x35::app {

// What a file is as stat tells it, cheaply: which file under the name, its size and its times. Two looks
// that agree are the same file, unchanged as far as anything short of reading it can tell.
struct FileLook {
    std::optional<FileIdentity> identity; // none: no file under the name
    int64_t size = 0;
    QDateTime modified;
    QDateTime changed; // the metadata's time, which a write moves on too
    bool operator==(const FileLook&) const = default;
};
FileLook lookAt(const std::string& path);

// How a file differs from an earlier look at it, for a line that says so.
enum class FileDifference { None, Made, Deleted, Replaced, CutShort, Changed };
FileDifference differenceOf(const FileLook& before, const FileLook& now);

class FileWatch : public QObject {
public:
    // settled: called once a burst of notes has been quiet for a moment, on the event loop.
    explicit FileWatch(std::function<void()> settled, QObject* parent = nullptr);

    // Watches dump and journal (which may not exist yet), and their folders: a program that replaces a
    // file by rename drops the watch on the old one, and one that makes the journal makes it there.
    void watch(const std::string& dump, const std::string& journal);
    void stop();
    // Hands the next settle on even without a note: a note that came while it could not be looked into.
    void settleSoon();
    // How many settles were handed on since the watch began: a test waits on it, not on a clock.
    uint64_t settles() const { return m_settles; }

private:
    void noted(const QString& path);
    void settle();

    std::function<void()> m_settled;
    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
    QString m_dump, m_journal;
    uint64_t m_settles = 0;
};

} // namespace x35::app
