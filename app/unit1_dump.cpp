// The window's side of the writing session: the dump is opened through it, and everything the window shows
// of the dump or changes in it is checked first to be the file opened as it was last read; what is not is
// said, and read again.
#include "app/unit1.h"

#include "base/error.h"
#include "base/file_layer.h"
#include "base/hex_text.h"

#include <QListWidget>
#include <QPushButton>


namespace x35::app {

namespace {

// The dump opened only to look, as the command line's readers open it, and copied between two changes; none
// when it cannot be opened so or, with onlyBesideWriter, when nobody else holds the right to write (then the
// writer's refusal is the answer).
std::unique_ptr<FullFlash> openToLook(const std::string& path, bool onlyBesideWriter) {
    std::unique_ptr<FullFlash> looking;
    try {
        looking = std::make_unique<FullFlash>(path, FlashAccess::ReadOnly);
    } catch (const Error&) {
        if (onlyBesideWriter)
            return nullptr;
        throw;
    }
    if (onlyBesideWriter && !looking->writerElsewhere())
        return nullptr;
    looking->keepCopy();
    return looking;
}

} // namespace

void TForm1::openSession(const std::string& path, bool mayWrite) {
    // Everything that can refuse the dump is asked before a label changes: a dump the window cannot work
    // on leaves it as if none had been opened, and the file let go.
    try {
        std::unique_ptr<WriteSession> dump;
        std::unique_ptr<FullFlash> looking;
        if (!mayWrite) {
            looking = openToLook(path, false);
        } else {
            try {
                dump = std::make_unique<WriteSession>(path);
            } catch (const Error&) {
                // Refused the right to write because another program has it: the window looks instead.
                looking = openToLook(path, true);
                if (!looking)
                    throw;
            }
        }
        if (dump) {
            for (const std::string& said : dump->recovery().messages)
                m_dialogs->message(said);
            // A journal that was not this dump's, set aside at the opening.
            for (const std::string& said : dump->takeNotices())
                m_dialogs->message(said);
        }
        const FullFlash& flash = dump ? dump->flash() : *looking;
        PictureTable table;
        if (isSupportedVersion(flash.FirmwareVersion()))
            table = ReadPictureTable(flash);
        m_session.dump = std::move(dump);
        m_session.looking = std::move(looking);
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
    if (!m_session.flash())
        return true;
    try {
        if (m_session.dump) {
            m_session.dump->verify();
            return true;
        }
        if (lookingAsRead())
            return true;
        // What the writer beside it changed is shown before the command, as another program's change is.
        m_dialogs->message("Another program changed " + quoted(m_session.looking->path()) +
                           " since it was read here.");
    } catch (const Error& e) {
        // The session words it for the commands that write; a click that only shows would not have.
        m_dialogs->message(reading ? withoutWriteNote(e.what()) : std::string(e.what()));
    }
    readFlashAgain();
    return false;
}

bool TForm1::lookingAsRead() const {
    const FullFlash& looking = *m_session.looking;
    return identityOfPath(looking.path()) == looking.identity() && looking.holdsCopy();
}

bool TForm1::writableOrSay() {
    if (!m_session.looking)
        return true;
    // The writer may have gone: the dump is opened again, with the right to write when nobody else holds it
    // now (its journal settled as every opening settles it), and shown. The click writes nothing either way:
    // what the user gave it for was chosen from a dump the window only looked at.
    const std::string path = m_session.looking->path();
    sayInStatusLine({}); // said again by the opening when the window still only looks
    readFlashAgain(true);
    if (m_session.dump) {
        m_dialogs->message(quoted(path) + " is no longer held for changes by another x35skin: this window can "
                                          "change it now, as it is shown afresh. Nothing was written; give the "
                                          "command again.");
    } else if (m_session.looking) {
        m_dialogs->message("Refused: another x35skin holds " + quoted(path) +
                           " for changes (a window or a writing command), so this window only looks at it. "
                           "Nothing was written.");
    }
    return false;
}

void TForm1::readFlashAgain(bool takeRightToWrite) {
    const std::string path = m_session.flash()->path();
    const bool mayWrite = m_session.dump || takeRightToWrite;
    const int row = ListBox1->currentRow();
    const bool selected = row >= 0 && ListBox1->item(row)->isSelected();
    const std::optional<size_t> shown = m_session.flashPictureEntry;
    // The old session goes first, and its lock with it: the name may lead to the same file, rewritten.
    closeFlash();
    openSession(path, mayWrite);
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
