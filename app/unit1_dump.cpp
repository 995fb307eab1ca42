// The window's side of the writing session: the dump is opened through it, and everything the window shows
// of the dump or changes in it is checked first to be the file opened as it was last read; what is not is
// said, and read again.
#include "app/unit1.h"

#include "base/error.h"

#include <QListWidget>
#include <QPushButton>


namespace x35::app {

void TForm1::openSession(const std::string& path) {
    // Everything that can refuse the dump is asked before a label changes: a dump the window cannot work
    // on leaves it as if none had been opened, and the file let go.
    try {
        auto dump = std::make_unique<WriteSession>(path);
        for (const std::string& said : dump->recovery().messages)
            m_dialogs->message(said);
        // A journal that was not this dump's, set aside at the opening.
        for (const std::string& said : dump->takeNotices())
            m_dialogs->message(said);
        PictureTable table;
        if (isSupportedVersion(dump->flash().FirmwareVersion()))
            table = ReadPictureTable(dump->flash());
        m_session.dump = std::move(dump);
        m_session.table = std::move(table);
        m_journalStale = true;
        watchFiles();
    } catch (...) {
        closeFlash();
        disableFlashCommands();
        throw;
    }
}

bool TForm1::flashAsReadOrReread(bool reading) {
    if (!m_session.dump)
        return true;
    try {
        m_session.dump->verify();
        return true;
    } catch (const Error& e) {
        // The session words it for the commands that write; a click that only shows would not have.
        m_dialogs->message(reading ? withoutWriteNote(e.what()) : std::string(e.what()));
    }
    readFlashAgain();
    return false;
}

void TForm1::readFlashAgain() {
    const std::string path = m_session.dump->path();
    const int row = ListBox1->currentRow();
    const bool selected = row >= 0 && ListBox1->item(row)->isSelected();
    const std::optional<size_t> shown = m_session.flashPictureEntry;
    // The old session goes first, and its lock with it: the name may lead to the same file, rewritten.
    closeFlash();
    openSession(path);
    if (!showOpenedFlash())
        return;
    m_session.flashPictureEntry = shown;
    if (selected && static_cast<size_t>(row) < m_session.table.size()) {
        const QSignalBlocker quiet(ListBox1);
        ListBox1->setCurrentRow(row);
    }
    // No CRC pass as "Open Flash" runs one: the user sees the dump as another program left it first.
    redrawFromFile();
}

void TForm1::readAgainIfChanged() {
    if (!m_session.dump)
        return;
    try {
        m_session.dump->verify();
    } catch (const Error&) {
        // A change that met another program's stopped before its first byte, and its error, just shown, said
        // so: what is left is to show the dump as it is now.
        try {
            readFlashAgain();
        } catch (const std::exception& e) {
            m_dialogs->message(e.what());
        }
        return;
    }
    // The file is the one opened, but a change that failed after its first byte may have left part of
    // itself there: a commit mark that failed keeps the change whole. The views show the file, not what was
    // drawn before the command.
    if (m_session.dump->leftWritten().empty())
        return;
    try {
        redrawAfterWrite();
    } catch (const std::exception& e) {
        m_dialogs->message(e.what());
    }
}

} // namespace x35::app
