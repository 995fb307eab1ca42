#pragma once

#include "app/dialog_folders.h"
#include "app/dialogs.h"
#include "app/file_watch.h"
#include "app/picture_view.h"
#include "app/session.h"
#include "flash/crc_pass.h"
#include "change/outcome.h"
#include "pictures/picture_commands.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace x35::app {

struct EditWrite;

// The application title: the caption of the window and of every message box.
std::string applicationTitle();
// The session's check of the dump, worded for the commands that write, as a line of one that only reads or
// of the status line: without "Nothing was written.".
std::string withoutWriteNote(std::string said);

// The one window. Its controls keep the names of the form (Button1 ... Button10, Label1 ... Label22,
// Image1, Image2, ListBox1, CheckBox1, ProgressBar1); each click handler asks the dialogs, calls the
// core and shows what it returned.
class TForm1 : public QWidget {
public:
    // dialogs: the user's side of every command; Qt's dialogs when none is given.
    explicit TForm1(std::unique_ptr<Dialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    const Session& session() const { return m_session; }
    const FileWatch& fileWatch() const { return *m_watch; }

    // Panels.
    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox6;
    // Controls that serve commands.
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button7, *Button8, *Button10;
    QCheckBox* CheckBox1;
    QListWidget* ListBox1;
    PictureView *Image1, *Image2;
    QProgressBar* ProgressBar1;
    // One line of what another program did to the open dump or its journal, as the file watch found it;
    // a main window shows it in its status bar.
    QLabel* StatusLine;
    // Labels.
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10,
        *Label12, *Label13, *Label14, *Label16, *Label19, *Label20, *Label21, *Label22;

    // The dialogs of the form, as their commands show them.
    FileDialog OpenDialog1, OpenPictureDialog1, SavePictureDialog1, OpenSkinDialog, SaveSkinDialog;

    void FormCreate();
    void Button7Click();  // "Open Flash"
    void Button2Click();  // "CRC Correct"
    void ListBox1Click(); // a picture selected in the list
    void Button3Click();  // "Open"
    void Button1Click();  // "->"
    void Button4Click();  // "Save"
    void Button8Click();  // "ExToSkin"
    void Button10Click(); // "Read Skin"
    void Button5Click();  // "Insert To Flash"
    // Ctrl+Z and Ctrl+Shift+Z: undo the newest change to the open flash, or redo the one undone last,
    // after asking; then everything shown of the flash is drawn again from the file.
    void undoShortcut();
    void redoShortcut();

    // The commands of the menu bar, which a main window shows above the form (app/main_window.h); their
    // shortcuts work wherever the form is. The first four do what their buttons do and are enabled
    // exactly when their buttons are.
    struct Actions {
        QAction *openFlash, *readSkin, *savePicture, *exportSkin, *quit;
        // Enabled when the journal has such a step, and named after it: "Undo import of 5_wbmp".
        QAction *undo, *redo;
        // Enabled when "->" could write: a supported flash open and an entry with pixels selected.
        QAction* editPicture;
        QAction* history; // with a flash open
        QAction* about;
    } actions;

    // "Edit Picture…", a double-click on a list item, Enter in the list: the selected entry in the picture
    // editor. A double-click on the flash view: the entry it shows.
    void editPicture();
    void editEntry(size_t entry);
    // The journal's changes, newest first, as the command line's history lists them.
    void showHistory();
    void showAbout();
    // The menu's states read again, the journal's steps too: as a menu opens, since another program may
    // have changed the journal.
    void refreshActions();

    // The files named on the command line (the program's arguments after its name), as a file manager
    // hands them over: a full flash opens as "Open Flash" opens it, a skin is read as "Read Skin" reads
    // it; anything else, or more than one file, is refused with a message and changes nothing.
    void openCommandLine(const QStringList& files);
    // The same with the names as the system gave them, byte for byte: a name that is not valid UTF-8
    // (Windows-1251 names from archives) must reach the file as it is.
    void openArguments(const std::vector<std::string>& files);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A file dropped on the window: a flash or a skin anywhere, a picture on the "From File" panel.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Undo and redo keys that no enabled menu command took: said as the commands say it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createControls();
    void createActions();
    // The menu's states from the controls and the selection; the journal's steps when something may have
    // changed them.
    void updateActions();
    void updateJournalActions();
    // The selected entry when "->" could write it, or none.
    std::optional<size_t> editableEntry() const;
    // "Write to Flash" of the editor: the picture over entry as one change, named "edit", when the flash
    // still holds startedFrom there (the packed bytes the editor started from, which a write moves on);
    // otherwise nothing is written, and the user chooses to read the picture afresh or to keep editing.
    EditWrite writeEdit(size_t entry, const Picture& picture, std::vector<uint8_t>& startedFrom);
    // Whether another program changed entry's bytes away from startedFrom; if so, says it and asks, and
    // gives the picture read afresh when the user takes it.
    bool changedElsewhere(size_t entry, std::vector<uint8_t>& startedFrom, EditWrite& result);
    bool writeEditedPicture(size_t entry, const Picture& picture, std::vector<uint8_t>& startedFrom);
    // "Save As…" of the editor, never over the dump or its journal.
    void saveEdit(const Picture& picture, const std::string& path);
    void createDecorations();
    void setTabOrder();
    void bindHandlers();

    // Runs one command: none while another runs (a message box lets events through), and an error from
    // the core ends the command and is shown, leaving the window usable.
    void run(const std::function<void()>& command);
    void setLabel(QLabel* label, const std::string& text);
    void enableCommands();
    // After a dump it could not open: the commands that reach the flash wait for one; "Open" and "Read
    // Skin" need none, and stay as a supported flash of this run left them.
    void disableFlashCommands();
    // The open flash's version and model labels, and the list filled from the table.
    void showFlashLabels();
    void fillPictureList();
    void showCrc(const CrcResult& outcome);
    // Entry k of the table, drawn afresh from the file into the flash view and its labels.
    void drawFlashPicture(size_t entry);
    // The selected list item's picture and number, when an item is selected.
    void showSelectedPicture();
    void showSkinHeader();
    // Checks that the skin "Insert To Flash" is about to insert is the file "Read Skin" read and holds the
    // header shown; when not, says so, shows the header it holds now and returns false: nothing is
    // written.
    bool skinAsRead();
    // "Open" after its dialog: loads path when there is one, then pads and shows the source.
    void takeSourcePicture(const std::optional<std::string>& path);
    // "Open Flash" before and after its dialog.
    void closeFlash();
    void openFlashFile(const std::string& path);
    // The writing session on path and its table, or, when either cannot be had, no flash open and every
    // command disabled, with no label changed, and the error thrown. Refused the right to write because
    // another program holds it (another window, a writing command), the window opens the dump only to look
    // (Session::looking); without mayWrite it only looks in any case.
    void openSession(const std::string& path, bool mayWrite = true);
    // The labels, the buttons and the list of the flash just opened; false (and said) for a version that
    // has no picture table.
    bool showOpenedFlash();
    // Checks that the open flash is still the file opened and holds what was last read of it; when not,
    // says what changed, reads it again (or closes it) and returns false: the command asked for is not
    // carried out, the user sees the new state first. True with no flash open.
    // reading: a command that only shows (a click in the list, the history, opening the editor), which
    // has nothing to say about writes.
    bool flashAsReadOrReread(bool reading = false);
    // The dump under the open flash's name, opened again through a new session and shown, or no flash
    // open when the name no longer leads to a dump that can be worked on. A window that only looks goes on
    // looking, unless takeRightToWrite.
    void readFlashAgain(bool takeRightToWrite = false);
    // Before every change: true when the window holds the right to write. A window that only looks says why
    // it writes nothing, after it opened the dump again, with the right to write if nobody else holds it
    // now; the click itself never writes then.
    bool writableOrSay();
    // Whether the window that looks still has the file under its name, holding the copy it shows (checked
    // under the shared lock for a moment: Error when a change outlasts the wait).
    bool lookingAsRead() const;
    // After a command ended in an error: the flash read again when another program changed it meanwhile
    // (a change that met that stopped before its first byte and said so).
    void readAgainIfChanged();
    void updateCaption();
    // A file from outside the window, by its extension (a skin also by its first line), and where it came
    // from: the command line takes dumps and skins, a drop on "From File" pictures too.
    enum class Arrival { CommandLine, DroppedOnFromFile, DroppedElsewhere };
    void openOutsideFile(const std::string& path, Arrival arrival);
    bool isOnFromFilePanel(QPoint windowPosition) const;
    // A dialog of the form that starts in the folder last used for its kind, and the answer remembered.
    std::optional<std::string> executeInLastFolder(const FileDialog& dialog, FileKind kind);
    void setProgress(int position);
    // The flash the command works on, or nothing after "Open a full flash first." was shown.
    const FullFlash* openFlashOrSay();
    // The same, and also nothing after kUnsupportedVersionMessage for a flash below the version that
    // has a picture table: the commands of pictures and skins have nothing to work on there.
    const FullFlash* flashWithTableOrSay();
    const PictureEntry* selectedEntry() const;
    // The row of the picture selected in a flash as read (or read again), or nothing after the window
    // said why there is none. reading: as flashAsReadOrReread has it.
    std::optional<size_t> selectedRowOrSay(bool reading = false);
    // What every change of the window commits with, through the open flash's session: its journal, the
    // proof, and the window's order (the AutoCRC pass after a refusal too).
    // arguments: what the user did, for the history ("photo.png" for an import of it); none by default.
    // How the window's changes are applied: the journal record's name with what the user gave, and the
    // window's order (the AutoCRC pass after a refusal).
    ApplyHow applyHow(const std::string& command, const std::string& arguments = {});
    // What the session said on the way of a change (an old journal set aside, where the journal is
    // kept), as messages.
    void showNotices();
    // Runs a change of the open flash, and shows the session's notices however it ends (before the error).
    // What it wrote is the window's own: the file watch takes it as seen.
    template <class Change> auto changing(Change&& change) {
        try {
            auto outcome = change();
            rememberFiles();
            showNotices();
            return outcome;
        } catch (...) {
            rememberFiles();
            showNotices();
            throw;
        }
    }
    // "CRC Correct" after its checks, and the pass "Open Flash" runs.
    CommandOutcome crcPass();
    void stepJournal(StepDirection direction);
    // The list, the flash view and the labels drawn again from the file, after every change. The CRC
    // labels are the pass's: after a change they show what its own pass found, and stay as they were when
    // it ran none (AutoCRC off) or failed. Without a step (a dump read again, nothing written) they show
    // the pair as the file holds it: a damaged block table is then said (Error).
    void redrawFromFile(const std::optional<CrcStep>& pass = std::nullopt);
    // After a write that ran no pass of its own (undo, redo, a change that failed part-way): the pair as
    // the file now holds it, where it can be read.
    void redrawAfterWrite();
    void showCrcOfFile();

    // The file watch (app/unit1_watch.cpp): the open dump and its journal watched, what the window last
    // saw of them remembered, and when another program changed either, the one line that says so.
    void createStatusLine();
    void watchFiles();
    void rememberFiles();
    void filesSettled();
    void sayInStatusLine(const std::string& text);
    // What another program did, said, with the window brought up to it; empty when nothing.
    std::string outsideChangeOfDump();
    std::string outsideChangeOfJournal();

    std::unique_ptr<Dialogs> m_dialogs;
    Session m_session;
    DialogFolders m_folders;
    bool m_running = false;
    // A flash of a supported version was opened in this run: "Open" and "Read Skin" stay enabled.
    bool m_supportedOpened = false;
    bool m_listMouseDown = false;
    // The journal may hold other steps than the menu says: read it again once the command has ended.
    bool m_journalStale = true;
    std::unique_ptr<FileWatch> m_watch;
    bool m_watchPending = false; // a note came while a command ran
    FileLook m_journalSeen;      // the journal as the window last wrote or saw it
};

} // namespace x35::app
