// The window's side of the journal: what every change commits with, undo and redo on their shortcuts, and
// the redraw from the file after every change.
#include "app/unit1.h"

#include "base/error.h"
#include "change/journal.h"
#include "flash/picture_table.h"

#include <QLabel>
#include <QListWidget>

namespace x35::app {

ApplyHow TForm1::applyHow(const std::string& command, const std::string& arguments) {
    m_session.dump->setArguments(arguments);
    return {command, AfterRefusal::RunCrcPass};
}

void TForm1::showNotices() {
    if (m_session.dump)
        for (const std::string& notice : m_session.dump->takeNotices())
            m_dialogs->message(notice);
}

void TForm1::undoShortcut() {
    stepJournal(StepDirection::Back);
}

void TForm1::redoShortcut() {
    stepJournal(StepDirection::Forward);
}

void TForm1::stepJournal(StepDirection direction) {
    const bool back = direction == StepDirection::Back;
    if (!flashAsReadOrReread() || !openFlashOrSay() || !writableOrSay())
        return;
    WriteSession& dump = *m_session.dump;
    const std::optional<JournalChange> next =
        dump.nextStep(direction);
    if (!next) {
        m_dialogs->message(back ? "There is no change to undo in this flash."
                                : "There is no undone change to redo in this flash.");
        return;
    }
    const std::string label = changeLabel(*next, TimeShown::TimeOnly);
    if (!m_dialogs->question(back ? "Undo the last change to this flash (" + label + ")?"
                                  : "Redo the change to this flash undone last (" + label + ")?"))
        return;
    // The session checks the dump again before the step: the question let the time pass.
    const CommandOutcome out = changing([&] { return back ? dump.undo(1) : dump.redo(1); });
    // The step put back the pair it had.
    redrawAfterWrite();
    if (out.refused() || out.failed())
        m_dialogs->message(out.reason());
}

void TForm1::redrawFromFile(const std::optional<CrcStep>& pass) {
    m_journalStale = true;
    const FullFlash& flash = *m_session.flash();
    showFlashLabels();
    if (!isSupportedVersion(flash.FirmwareVersion()))
        return;
    const int row = ListBox1->currentRow();
    const bool selected = row >= 0 && ListBox1->item(row)->isSelected();
    {
        const QSignalBlocker quiet(ListBox1);
        m_session.table = ReadPictureTable(flash);
        fillPictureList();
        if (selected && static_cast<size_t>(row) < m_session.table.size())
            ListBox1->setCurrentRow(row);
    }
    if (selected)
        showSelectedPicture();
    else if (m_session.flashPictureEntry && *m_session.flashPictureEntry < m_session.table.size())
        drawFlashPicture(*m_session.flashPictureEntry);
    Image1->showPicture(m_session.source);
    if (!pass)
        showCrcOfFile();
    else if (pass->result)
        showCrc(*pass->result);
}

void TForm1::redrawAfterWrite() {
    redrawFromFile(CrcStep{});
    // The pair as the file holds it, when a damaged block table lets it be read: the command wrote, and
    // its redraw is no place to say "Nothing was written." of a table no pass of it read.
    try {
        showCrcOfFile();
    } catch (const Error&) {
    }
}

void TForm1::showCrcOfFile() {
    const FullFlash& flash = *m_session.flash();
    if (flash.FirmwareVersion() >= kFirstCrcVersion)
        showCrc(CheckCrc(flash));
}

} // namespace x35::app
