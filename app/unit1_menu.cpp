// The window's menu commands: the buttons' commands again, undo and redo named after their step, the
// picture editor, the journal's history and About.
#include "app/history_dialog.h"
#include "app/output_checks.h"
#include "app/picture_editor.h"
#include "app/shortcut_keys.h"
#include "app/unit1.h"
#include "app/window_outputs.h"

#include "change/journal.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

#include <memory>
#include <new>

namespace x35::app {

namespace {

// "import of 5_wbmp", "skin-insert (508 pictures)", "crc --fix": what a step of the journal brings back
// or takes back, short enough for a menu. The command comes from the journal's bytes; a menu would take
// its "&" for a mnemonic.
QString stepName(const JournalChange& change) {
    // Up to three pictures are named, from four on only counted: three give "import of a, b, c",
    // four give "import (4 pictures)", and none leaves the bare command.
    std::string text = change.command;
    const size_t n = change.pictures.size();
    if (n > 3) {
        text += " (" + std::to_string(n) + " pictures)";
    } else if (n > 0) {
        text += " of ";
        for (size_t i = 0; i < n; ++i)
            text += (i ? ", " : "") + change.pictures[i];
    }
    // Doubled once the text is whole, so that an "&" in a picture's name is covered as well as one
    // in the command.
    return QString::fromStdString(text).replace('&', "&&");
}

} // namespace

// The buttons must exist by now: the actions that stand for one are connected to it and watch it.
void TForm1::createActions() {
    const auto make = [this](const char* name, const char* text) {
        auto* action = new QAction(QString::fromUtf8(text), this);
        action->setObjectName(name);
        addAction(action); // its shortcut works wherever the form is
        return action;
    };
    // The action goes through the button, so both start the same command; click() on a disabled
    // button does nothing, even if the action still looks enabled.
    const auto clicks = [this](QAction* action, QPushButton* button) {
        connect(action, &QAction::triggered, button, &QPushButton::click);
        button->installEventFilter(this); // follows the button's state
    };
    // The command goes through run(), as dropped files and the command line do. The member pointer
    // is captured by value because the connection outlives this call.
    const auto runs = [this](QAction* action, void (TForm1::*command)()) {
        connect(action, &QAction::triggered, this,
                [this, command] { run([this, command] { (this->*command)(); }); });
    };
    actions.openFlash = make("actionOpenFlash", "&Open Flash…");
    actions.openFlash->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    clicks(actions.openFlash, Button7);
    actions.readSkin = make("actionReadSkin", "&Read Skin…");
    clicks(actions.readSkin, Button10);
    actions.savePicture = make("actionSavePicture", "&Save Picture…");
    clicks(actions.savePicture, Button4);
    actions.exportSkin = make("actionExportSkin", "&Export Skin…");
    clicks(actions.exportSkin, Button8);
    actions.quit = make("actionQuit", "&Quit");
    actions.quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(actions.quit, &QAction::triggered, this, [this] { window()->close(); });

    actions.undo = make("actionUndo", "&Undo");
    actions.undo->setShortcuts(undoKeys());
    runs(actions.undo, &TForm1::undoShortcut);
    actions.redo = make("actionRedo", "&Redo");
    actions.redo->setShortcuts(redoKeys());
    runs(actions.redo, &TForm1::redoShortcut);
    actions.editPicture = make("actionEditPicture", "&Edit Picture…");
    actions.editPicture->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    runs(actions.editPicture, &TForm1::editPicture);
    actions.history = make("actionHistory", "&History…");
    runs(actions.history, &TForm1::showHistory);
    actions.about = make("actionAbout", "&About x35skin");
    runs(actions.about, &TForm1::showAbout);
}

// For callers that need the journal asked again: updateActions alone keeps the last undo and redo
// names until something marks them stale.
void TForm1::refreshActions() {
    m_journalStale = true;
    updateActions();
}

void TForm1::updateActions() {
    actions.openFlash->setEnabled(Button7->isEnabled());
    actions.readSkin->setEnabled(Button10->isEnabled());
    actions.savePicture->setEnabled(Button4->isEnabled());
    actions.exportSkin->setEnabled(Button8->isEnabled());
    actions.editPicture->setEnabled(editableEntry().has_value());
    actions.history->setEnabled(m_session.flash() != nullptr);
    if (m_journalStale)
        updateJournalActions();
}

void TForm1::updateJournalActions() {
    // Cleared before the journal is asked, so one that throws is not tried again at every update,
    // only after the next change or reopening.
    m_journalStale = false;
    for (const bool back : {true, false}) {
        std::optional<JournalChange> step;
        // A journal that cannot be trusted offers no step; the command itself says why when asked.
        if (m_session.dump)
            try {
                // A throw leaves step empty, the same as no step: the action is disabled and shows
                // the bare verb.
                step = m_session.dump->nextStep(back ? StepDirection::Back : StepDirection::Forward);
            } catch (const std::exception&) {
            }
        QAction* action = back ? actions.undo : actions.redo;
        const QString verb = back ? "&Undo" : "&Redo";
        action->setEnabled(step.has_value());
        // With a step the text becomes, say, "&Undo import of 5_wbmp"; without one the old name
        // must go, or the menu would still show a step already taken.
        action->setText(step ? verb + " " + stepName(*step) : verb);
    }
}

// A disabled action's shortcut does not fire, so its key arrives here as a plain key press; while
// the action is enabled the shortcut takes the key first, and the command does not run twice.
void TForm1::keyPressEvent(QKeyEvent* event) {
    // The menu's undo and redo are disabled without a step; the keys still answer, and say so.
    const QKeySequence pressed(event->keyCombination());
    if (undoKeys().contains(pressed) || redoKeys().contains(pressed)) {
        const bool back = undoKeys().contains(pressed);
        run([this, back] { back ? undoShortcut() : redoShortcut(); });
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The silent counterpart of editEntry's checks, for enabling the menu item: it shows no message
// and reads no pixels.
std::optional<size_t> TForm1::editableEntry() const {
    const FullFlash* flash = m_session.flash();
    if (!flash || !isSupportedVersion(flash->FirmwareVersion()) || !Button1->isEnabled())
        return std::nullopt;
    const PictureEntry* entry = selectedEntry();
    if (!entry || entry->Width == 0 || entry->Height == 0 || !entry->fitsInFile(flash->size()))
        return std::nullopt;
    // The list's row is also the index into the picture table.
    return static_cast<size_t>(ListBox1->currentRow());
}

void TForm1::editPicture() {
    if (const std::optional<size_t> row = selectedRowOrSay(true))
        editEntry(*row);
}

void TForm1::editEntry(size_t k) {
    // Opening the editor only reads; its "Write to Flash" checks again.
    if (!flashAsReadOrReread(true))
        return;
    const FullFlash* flash = flashWithTableOrSay();
    if (!flash || k >= m_session.table.size())
        return;
    const PictureEntry entry = m_session.table.at(k);
    if (entry.Width == 0 || entry.Height == 0) {
        m_dialogs->message(pictureName(k) + " has no pixels to edit.");
        return;
    }
    if (!entry.fitsInFile(flash->size())) {
        m_dialogs->message(outsideFileMessage(*flash, entry));
        return;
    }
    // Read afresh: the editor starts from what the flash holds, padding bits included.
    EditTarget target;
    target.name = pictureName(k);
    target.picture = EditedPicture{DrawFlashPicture(*flash, entry), entry.Width};
    auto startedFrom = std::make_shared<std::vector<uint8_t>>(ReadPackedBytes(*flash, entry));
    target.writeToFlash = [this, k, startedFrom](const Picture& picture) {
        return writeEdit(k, picture, *startedFrom);
    };
    target.saveAs = [this](const Picture& picture, const std::string& path) { saveEdit(picture, path); };
    target.saveDialog = SavePictureDialog1;
    target.saveDialog.fileName = pictureName(k);
    target.saveDialog.initialDir = m_folders.folder(FileKind::Picture);
    PictureEditor editor(this, *m_dialogs, std::move(target));
    m_dialogs->showModal(editor);
}

bool TForm1::changedElsewhere(size_t k, std::vector<uint8_t>& startedFrom, EditWrite& result) {
    const FullFlash* flash = m_session.flash();
    if (!flash || k >= m_session.table.size())
        return false;
    const PictureEntry entry = m_session.table.at(k);
    std::vector<uint8_t> now = ReadPackedBytes(*flash, entry);
    if (now == startedFrom)
        return false;
    // Another program's change of this very picture is never written over: the user sees it first.
    const size_t choice = m_dialogs->choose(
        "Another program changed " + pictureName(k) + " in the flash since the editor read it; nothing was "
        "written.",
        {"Read It Afresh (the edits are lost)", "Keep Editing"});
    if (choice == 0) {
        result.readAfresh = EditedPicture{DrawFlashPicture(*flash, entry), entry.Width};
        startedFrom = std::move(now);
    }
    return true;
}

EditWrite TForm1::writeEdit(size_t k, const Picture& picture, std::vector<uint8_t>& startedFrom) {
    EditWrite result;
    // The editor's button runs inside the command that opened the editor: its errors end here.
    try {
        const bool asRead = flashAsReadOrReread();
        if (!changedElsewhere(k, startedFrom, result) && asRead)
            result.written = writeEditedPicture(k, picture, startedFrom);
    } catch (const std::bad_alloc&) {
        m_dialogs->message("Not enough memory to finish the command.");
    } catch (const std::exception& e) {
        m_dialogs->message(e.what());
        readAgainIfChanged();
    }
    result.flashLost = m_session.flash() == nullptr;
    // A refused or failed write may have found the journal changed: the Edit menu is built again.
    m_journalStale = true;
    updateActions();
    return result;
}

bool TForm1::writeEditedPicture(size_t k, const Picture& picture, std::vector<uint8_t>& startedFrom) {
    const FullFlash* flash = flashWithTableOrSay();
    if (!flash || k >= m_session.table.size() || !writableOrSay())
        return false;
    const PictureEntry entry = m_session.table.at(k);
    // The command line's order: a refusal writes nothing, not even the CRC pair. The editor's change has no
    // file behind it: the history's pictures column says which one it drew.
    m_session.dump->setArguments({});
    const ImportOutcome outcome = changing([&] {
        return ImportPicture(*m_session.dump, picture,
                             {.selected = &entry,
                              .name = pictureName(k),
                              .flashViewWidth = static_cast<int>(entry.PaddedWidth()),
                              .flashViewHeight = entry.Height,
                              .autoCrc = CheckBox1->isChecked()},
                             ApplyHow{"edit", AfterRefusal::WriteNothing});
    });
    for (const std::string& text : outcome.messages)
        m_dialogs->message(text);
    // What the editor's next write is checked against: the picture as this write left it.
    if (m_session.flash() && k < m_session.table.size())
        startedFrom = ReadPackedBytes(*m_session.flash(), m_session.table.at(k));
    redrawFromFile(outcome.crc);
    return outcome.done() || outcome.wrote;
}

void TForm1::saveEdit(const Picture& picture, const std::string& path) {
    m_folders.remember(FileKind::Picture, path);
    refuseNonRegularOutput(path);
    savePictureFile(picture, path, m_session.outputOptions());
}

void TForm1::showHistory() {
    if (!flashAsReadOrReread(true) || !openFlashOrSay())
        return;
    // A window that only looks reads the journal beside the writer, as the command line's history does.
    std::vector<JournalChange> changes;
    if (m_session.dump)
        changes = m_session.dump->history();
    else
        m_session.looking->readBeside([&] { changes = Journal(*m_session.looking).history(); });
    HistoryDialog dialog(this, QString::fromStdString(shownText(m_session.flash()->path())), changes);
    m_dialogs->showModal(dialog);
}

void TForm1::showAbout() {
    m_dialogs->message(
        applicationTitle() +
        "\n\nThe pictures inside the full-flash dumps of Siemens C35i and S35 phones: show, edit, "
        "save and replace them, keep the flash CRC right, and move them all at once between "
        "dumps and skins.\n\nLicence: GPL-3.0-or-later.");
}

} // namespace x35::app
