// The window's side of the journal: what every change commits with, and undo and redo on their shortcuts.
#include "app/unit1.h"

#include "flash/journal.h"

#include <QLabel>
#include <QListWidget>

namespace x35::app {

CommitSettings TForm1::commitSettings(CommitGuard& guard) const {
    CommitSettings settings; // the window's order: AutoCRC runs after a refusal too
    settings.observer = &guard;
    return settings;
}

void TForm1::showNotices(const CommitGuard& guard) {
    for (const std::string& notice : guard.notices())
        m_dialogs->message(notice);
}

void TForm1::undoShortcut() {
    stepJournal(true);
}

void TForm1::redoShortcut() {
    stepJournal(false);
}

void TForm1::stepJournal(bool back) {
    FullFlash* flash = openFlashOrSay();
    if (!flash)
        return;
    Journal journal(*flash);
    const std::optional<JournalChange> next = journal.nextStep(back);
    if (!next) {
        m_dialogs->message(back ? "There is no change to undo in this flash."
                                : "There is no undone change to redo in this flash.");
        return;
    }
    const std::string label = changeLabel(*next, false);
    if (!m_dialogs->question(back ? "Undo the last change to this flash (" + label + ")?"
                                  : "Redo the change to this flash undone last (" + label + ")?"))
        return;
    const StepOutcome out = back ? journal.undo(1) : journal.redo(1);
    redrawFromFile();
    if (out.refused || out.failed)
        m_dialogs->message(out.reason);
}

void TForm1::redrawFromFile() {
    FullFlash& flash = *m_session.flash;
    showFlashLabels();
    if (!isSupportedVersion(flash.FirmwareVersion()))
        return;
    const int row = ListBox1->currentRow();
    const bool selected = row >= 0 && ListBox1->item(row)->isSelected();
    {
        const QSignalBlocker quiet(ListBox1);
        fillPictureList();
        if (selected && static_cast<size_t>(row) < m_session.table.size())
            ListBox1->setCurrentRow(row);
    }
    if (selected)
        ListBox1Click();
    else if (m_session.flashPictureEntry && *m_session.flashPictureEntry < m_session.table.size())
        drawFlashPicture(*m_session.flashPictureEntry);
    Image1->showPicture(m_session.source);
    // The CRC labels show the pair as the file now holds it; undo put back the pair it had.
    if (flash.FirmwareVersion() >= kFirstCrcVersion)
        showCrc(CheckCrc(flash));
}

} // namespace x35::app
