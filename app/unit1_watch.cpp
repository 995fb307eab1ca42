// The window's side of the file watch: when another program changed the open dump or its journal, the
// window says so in its status line at once, reads the dump's table afresh, draws it again and builds the
// Edit menu from the journal as it now is. Its own writes are looked at too, and pass as what it last saw.
#include "app/unit1.h"

#include "app/file_watch.h"
#include "base/error.h"
#include "base/hex_text.h"
#include "base/platform.h"
#include "change/journal_types.h"

#include <QLabel>

#include <string_view>

namespace x35::app {

namespace {

// The number of the journal's newest change, 0 when it has none or cannot be read.
uint64_t newestChange(WriteSession& dump) {
    try {
        const std::vector<JournalChange> changes = dump.history();
        return changes.empty() ? 0 : changes.front().number;
    } catch (const std::exception&) {
        return 0;
    }
}

// The outside change the journal recorded after its change number newest, if it did.
std::optional<JournalChange> newestOutsideChange(WriteSession& dump, uint64_t newest) {
    try {
        const std::vector<JournalChange> changes = dump.history();
        if (!changes.empty() && changes.front().number > newest && changes.front().command == kOutsideChangeName)
            return changes.front();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines)
        all += (all.empty() ? "" : " ") + line;
    return all;
}

// The window's dialogs while it reads a dump again of its own accord: what an opening says (a journal set
// aside) joins the status line's, since no command of the user's is there to answer with a message box.
class MessagesToLine : public Dialogs {
public:
    MessagesToLine(Dialogs& dialogs, std::vector<std::string>& said) : m_dialogs(dialogs), m_said(said) {}
    std::optional<std::string> execute(const FileDialog& dialog) override { return m_dialogs.execute(dialog); }
    void message(const std::string& text) override { m_said.push_back(text); }
    bool question(const std::string& text) override { return m_dialogs.question(text); }
    size_t choose(const std::string& text, const std::vector<std::string>& choices) override {
        return m_dialogs.choose(text, choices);
    }
    void showModal(QDialog& dialog) override { m_dialogs.showModal(dialog); }

private:
    Dialogs& m_dialogs;
    std::vector<std::string>& m_said;
};

} // namespace

std::string withoutWriteNote(std::string said) {
    constexpr std::string_view kWriteNote = " Nothing was written.";
    if (said.ends_with(kWriteNote))
        said.resize(said.size() - kWriteNote.size());
    return said;
}

void TForm1::createStatusLine() {
    // A main window shows it in its status bar; it is the form's, so that the form says it without one.
    StatusLine = new QLabel(this);
    StatusLine->setObjectName("StatusLine");
    StatusLine->setTextFormat(Qt::PlainText);
    StatusLine->hide();
    m_watch = std::make_unique<FileWatch>([this] { filesSettled(); });
}

// The whole line is the tooltip too. The window's own words name the dump as its caption does, so that the line
// has room for what changed; the session's reasons keep their paths.
void TForm1::sayInStatusLine(const std::string& text) {
    const QString shown = QString::fromStdString(shownText(text));
    StatusLine->setText(shown);
    StatusLine->setToolTip(shown);
    StatusLine->setVisible(!text.empty());
}

void TForm1::watchFiles() {
    if (const FullFlash* looking = m_session.looking.get()) {
        // The writer's changes are shown as they come, as another program's are; the journal is the writer's.
        m_watch->watch(looking->path(), locateJournal(*looking).path);
        sayInStatusLine("Read only: another x35skin holds " + quoted(looking->path()) + " for changes.");
        return;
    }
    if (!m_session.dump) {
        m_watch->stop();
        return;
    }
    m_watch->watch(m_session.dump->path(), m_session.dump->journalPlace().path);
    rememberFiles();
    // Bytes another program changed while no window had the dump open, recorded by the opening.
    if (const std::vector<std::string> found = m_session.dump->takeOutsideChanges(); !found.empty())
        sayInStatusLine(joined(found));
}

void TForm1::rememberFiles() {
    if (!m_session.dump)
        return;
    m_journalSeen = lookAt(m_session.dump->journalPlace().path);
}

void TForm1::filesSettled() {
    // A command in progress (a message box lets events through) writes itself; what another program did
    // meanwhile is looked into when it has ended.
    if (m_running) {
        m_watchPending = true;
        return;
    }
    if (!m_session.flash())
        return;
    m_running = true;
    std::string said;
    try {
        said = outsideChangeOfDump();
        if (said.empty() && m_session.dump)
            said = outsideChangeOfJournal();
    } catch (const std::exception& e) {
        said = withoutWriteNote(e.what());
    }
    m_running = false;
    if (said.empty())
        return;
    sayInStatusLine(said);
    m_journalStale = true;
    setProgress(0);
    updateActions();
}

std::string TForm1::outsideChangeOfDump() {
    std::string said;
    try {
        if (m_session.dump) {
            m_session.dump->verify();
            return {};
        }
        if (lookingAsRead())
            return {};
        said = "Another program changed " + quoted(m_session.looking->path()) + " since it was read here.";
    } catch (const Error& e) {
        said = withoutWriteNote(e.what());
    }
    // Read again as the click that meets it reads it: a new opening, which records another program's bytes
    // in the journal, sets aside one that does not describe the dump any more, and leaves no flash open
    // when the name no longer leads to a dump the window can use.
    const uint64_t newest = m_session.dump ? newestChange(*m_session.dump) : 0;
    std::vector<std::string> opening;
    std::unique_ptr<Dialogs> dialogs = std::move(m_dialogs);
    m_dialogs = std::make_unique<MessagesToLine>(*dialogs, opening);
    try {
        readFlashAgain();
    } catch (const std::exception& e) {
        opening.push_back(e.what());
    }
    m_dialogs = std::move(dialogs);
    if (m_session.dump)
        if (const std::optional<JournalChange> row = newestOutsideChange(*m_session.dump, newest))
            said = "Another program changed " + quoted(baseNameOf(m_session.dump->path())) + ": " +
                   blocksText(row->ranges) + "; recorded as change " + std::to_string(row->number) +
                   " of its history.";
    for (const std::string& line : opening)
        said += " " + withoutWriteNote(line);
    return said;
}

std::string TForm1::outsideChangeOfJournal() {
    const WriteSession& dump = *m_session.dump;
    const std::string& journal = dump.journalPlace().path;
    const FileLook now = lookAt(journal);
    const FileDifference difference = differenceOf(m_journalSeen, now);
    m_journalSeen = now;
    const char* what = nullptr;
    switch (difference) {
    case FileDifference::None:
        return {};
    case FileDifference::Made:
        what = " made a journal for ";
        break;
    case FileDifference::Deleted:
        what = " deleted the journal of ";
        break;
    case FileDifference::Replaced:
        what = " replaced the journal of ";
        break;
    case FileDifference::CutShort:
        what = " cut short the journal of ";
        break;
    case FileDifference::Changed:
        what = " changed the journal of ";
        break;
    }
    std::string said =
        std::string("Another program") + what + quoted(baseNameOf(dump.path())) + " (" + quoted(journal) + ")";
    // The Edit menu follows the journal as it is now; one that cannot be used says why once, here.
    try {
        (void)m_session.dump->nextStep(StepDirection::Back);
        said += ".";
    } catch (const std::exception& e) {
        said += ": " + withoutWriteNote(e.what());
    }
    redrawFromFile();
    return said;
}

} // namespace x35::app
