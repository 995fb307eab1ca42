#include "app/unit1.h"

#include "app/output_checks.h"
#include "app/window_outputs.h"
#include "app/window_words.h"
#include "base/error.h"
#include "base/hex_text.h"
#include "pictures/picture_file.h"
#include "skins/skin_commands.h"
#include "skins/skin_text.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <new>
#include <utility>

#ifndef X35_VERSION
// Used only when the build does not define the version itself.
#define X35_VERSION "1.0"
#endif

namespace x35::app {

namespace {

// What the commands that need a flash say after an "Open Flash" that closed the last one and was
// cancelled (they stay enabled, but must not touch the closed file), and what a picture dropped before
// any flash was opened is told.
constexpr const char* kNoFlashMessage = "Open a full flash first.";

// Resets the busy flag however the command ends.
class RunningFlag {
public:
    explicit RunningFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~RunningFlag() { m_flag = false; }
    // A copy's destructor would clear the flag while the command still runs, and let a second one
    // in.
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    bool& m_flag;
};

} // namespace

std::string applicationTitle() {
    return std::string("x35skin ") + X35_VERSION;
}

TForm1::TForm1(std::unique_ptr<Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), m_dialogs(std::move(dialogs)) {
    if (!m_dialogs)
        m_dialogs = makeWidgetDialogs(this, applicationTitle());
    m_dialogs = showingNamesEscaped(std::move(m_dialogs));
    setWindowTitle(QString::fromStdString(applicationTitle()));
    createControls();
    createStatusLine();
    setTabOrder();
    setFixedSize(660, 600);
    move(216, 97);
    createActions();
    bindHandlers();
    setAcceptDrops(true);
    FormCreate();
    updateActions();
}

TForm1::~TForm1() = default;

// These five stay off until showOpenedFlash turns them on through enableCommands, once a flash of
// a supported version is open.
void TForm1::FormCreate() {
    Button1->setEnabled(false);
    Button3->setEnabled(false);
    Button5->setEnabled(false);
    Button4->setEnabled(false);
    ListBox1->setEnabled(false);
}

void TForm1::bindHandlers() {
    // The wrapping in run gives a click the busy check, the error message and the final refresh; a
    // handler called directly gets none of these.
    const auto bind = [this](QPushButton* b, void (TForm1::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { run([this, handler] { (this->*handler)(); }); });
    };
    bind(Button7, &TForm1::Button7Click);
    bind(Button2, &TForm1::Button2Click);
    bind(Button3, &TForm1::Button3Click);
    bind(Button1, &TForm1::Button1Click);
    bind(Button4, &TForm1::Button4Click);
    bind(Button8, &TForm1::Button8Click);
    bind(Button10, &TForm1::Button10Click);
    bind(Button5, &TForm1::Button5Click);

    // A selection made with the keyboard draws at once; one made with the mouse draws when the button
    // is released over the list, so that clicking the selected item again redraws it from the file.
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] {
        // The viewport's filter sees a mouse press before the list does, so the flag is already
        // set when that press changes the selection, and one click does not draw the picture
        // twice.
        if (!m_listMouseDown)
            run([this] { ListBox1Click(); });
    });
    ListBox1->viewport()->installEventFilter(this);
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] { updateActions(); });

    // The picture editor: a double-click on an item, Enter in the list, a double-click on the flash view.
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // The row is taken now and the lambda keeps only the number, because a command may rebuild
        // the list and delete the item. A row of -1 must not reach the cast, which would turn it
        // into a huge index.
        const int row = ListBox1->row(item);
        if (row >= 0)
            run([this, row] { editEntry(static_cast<size_t>(row)); });
    });
    ListBox1->installEventFilter(this);
    Image2->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::EnabledChange &&
        (watched == Button7 || watched == Button10 || watched == Button4 || watched == Button8)) {
        updateActions();
    } else if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & ~Qt::KeypadModifier)) {
            run([this] { editPicture(); });
            return true;
        }
    } else if (watched == Image2 && event->type() == QEvent::MouseButtonDblClick) {
        if (const auto entry = m_session.flashPictureEntry; entry && m_session.flash())
            run([this, entry] { editEntry(*entry); });
        return true;
    } else if (watched == ListBox1->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            m_listMouseDown = true;
        } else if (event->type() == QEvent::MouseButtonRelease && m_listMouseDown) {
            m_listMouseDown = false;
            run([this] { ListBox1Click(); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::run(const std::function<void()>& command) {
    if (m_running)
        return;
    RunningFlag running(m_running);
    try {
        command();
    } catch (const std::bad_alloc&) {
        m_dialogs->message("Not enough memory to finish the command.");
    } catch (const std::exception& e) {
        m_dialogs->message(e.what());
        readAgainIfChanged();
        // A step refused or failed may have found the journal other than the menu says: built again.
        m_journalStale = true;
    }
    // However the command ended, a bar left part-way would claim work that is not going on.
    setProgress(0);
    updateActions();
    if (std::exchange(m_watchPending, false))
        m_watch->settleSoon();
}

void TForm1::setLabel(QLabel* label, const std::string& text) {
    // File names and skin values are the user's text, never markup: "<b>" stays "<b>".
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
    label->adjustSize();
}

// Button2 is not among these because showOpenedFlash sets it by the firmware version.
void TForm1::enableCommands() {
    for (QWidget* w :
         std::initializer_list<QWidget*>{Button1, Button3, Button10, Button8, Button5, Button4, ListBox1})
        w->setEnabled(true);
}

void TForm1::disableFlashCommands() {
    for (QWidget* w : std::initializer_list<QWidget*>{Button1, Button2, Button8, Button5, Button4, ListBox1})
        w->setEnabled(false);
    Button3->setEnabled(m_supportedOpened);
    Button10->setEnabled(m_supportedOpened);
}

void TForm1::showCrc(const CrcResult& outcome) {
    if (!outcome.gated) {
        setLabel(Label13, computedCrcLabel(outcome));
        setLabel(Label14, storedCrcLabel(outcome));
    }
}

void TForm1::drawFlashPicture(size_t entry) {
    const PictureEntry& shown = m_session.table.at(entry);
    Picture picture = DrawFlashPicture(*m_session.flash(), shown);
    m_session.flashPictureEntry = entry;
    setLabel(Label6, sizeLabel(static_cast<int>(shown.PaddedWidth()), shown.Height));
    setLabel(Label7, widthLabel(shown.Width));
    setLabel(Label8, heightLabel(shown.Height));
    m_session.flashPicture = std::move(picture);
    Image2->showPicture(m_session.flashPicture);
}

void TForm1::showSelectedPicture() {
    if (!selectedEntry())
        return;
    setLabel(Label10, numberLabel(ListBox1->currentItem()->text().toStdString()));
    drawFlashPicture(static_cast<size_t>(ListBox1->currentRow()));
}

void TForm1::setProgress(int position) {
    // A position of 130 is shown as 100 and one of -5 as 0.
    ProgressBar1->setValue(std::clamp(position, 0, 100));
    ProgressBar1->repaint(); // the command holds the event loop: paint the bar now
}

const FullFlash* TForm1::openFlashOrSay() {
    const FullFlash* flash = m_session.flash();
    if (!flash)
        m_dialogs->message(kNoFlashMessage);
    return flash;
}

const FullFlash* TForm1::flashWithTableOrSay() {
    const FullFlash* flash = openFlashOrSay();
    if (flash && !isSupportedVersion(flash->FirmwareVersion())) {
        m_dialogs->message(kUnsupportedVersionMessage);
        return nullptr;
    }
    return flash;
}

std::optional<size_t> TForm1::selectedRowOrSay(bool reading) {
    if (!flashAsReadOrReread(reading) || !flashWithTableOrSay())
        return std::nullopt;
    if (!selectedEntry()) {
        m_dialogs->message(kNoSelectionMessage);
        return std::nullopt;
    }
    return static_cast<size_t>(ListBox1->currentRow());
}

void TForm1::updateCaption() {
    QString caption = QString::fromStdString(applicationTitle());
    if (const FullFlash* flash = m_session.flash()) {
        const std::string& path = flash->path();
        std::string name = shownText(path.substr(path.find_last_of('/') + 1));
        if (m_session.looking)
            name += " (read only: another x35skin holds it for changes)";
        caption.prepend(QString::fromStdString(name) + QString::fromUtf8(" — "));
    }
    setWindowTitle(caption);
}

// Works on a copy, so the form's dialog keeps its own settings. A cancelled dialog leaves the
// remembered folder alone, while a confirmed one changes it even if the file then fails to load.
std::optional<std::string> TForm1::executeInLastFolder(const FileDialog& dialog, FileKind kind) {
    FileDialog inFolder = dialog;
    inFolder.initialDir = m_folders.folder(kind);
    auto path = m_dialogs->execute(inFolder);
    if (path)
        m_folders.remember(kind, *path);
    return path;
}

// Qt keeps the current item apart from the selection, so a current row alone does not mean that
// something is selected. The pointer leads into the session's table and must not be used after the
// table is filled again.
const PictureEntry* TForm1::selectedEntry() const {
    const int row = ListBox1->currentRow();
    if (row < 0 || static_cast<size_t>(row) >= m_session.table.size() || !ListBox1->item(row)->isSelected())
        return nullptr;
    return &m_session.table.at(static_cast<size_t>(row));
}

void TForm1::Button7Click() {
    // Closing first means that a cancelled dialog leaves no flash open.
    closeFlash();
    if (const auto path = executeInLastFolder(OpenDialog1, FileKind::Flash))
        openFlashFile(*path);
}

void TForm1::closeFlash() {
    m_session.flashPictureEntry.reset();
    m_journalStale = true;
    if (!m_session.flash())
        return;
    m_session.lastDump = m_session.outputOptions();
    m_session.lastDump.protectName(m_session.flash()->path(), "the flash this window had open");
    m_session.dump.reset(); // and its lock with it
    m_session.looking.reset();
    // What the line said was of this dump; a dump read again under the name says its own.
    m_watch->stop();
    sayInStatusLine({});
    Button2->setEnabled(false);
    ClearPictureTable(m_session.table);
    ListBox1->clear();
    updateCaption();
}

void TForm1::openFlashFile(const std::string& path) {
    openSession(path);
    if (!showOpenedFlash())
        return;
    // A window that only looks runs no pass: it shows the pair as the file holds it.
    if (m_session.flash()->FirmwareVersion() >= kFirstCrcVersion)
        m_session.dump ? (void)crcPass() : showCrcOfFile();
}

bool TForm1::showOpenedFlash() {
    const FullFlash& flash = *m_session.flash();
    updateCaption();
    const bool supported = isSupportedVersion(flash.FirmwareVersion());
    Button2->setEnabled(supported);
    showFlashLabels();
    if (!supported) {
        m_dialogs->message(kUnsupportedVersionMessage);
        return false;
    }
    m_supportedOpened = true;
    enableCommands();
    fillPictureList();
    return true;
}

void TForm1::showFlashLabels() {
    setLabel(Label9, versionLabel(m_session.flash()->FirmwareVersion()));
    setLabel(Label16, modelLabel(m_session.flash()->model()));
}

void TForm1::fillPictureList() {
    ListBox1->clear();
    for (size_t k = 0; k < m_session.table.size(); ++k)
        ListBox1->addItem(QString::fromStdString(pictureName(k)));
}

void TForm1::Button2Click() {
    if (!flashAsReadOrReread() || !openFlashOrSay() || !writableOrSay())
        return;
    redrawFromFile(crcPass().crc);
}

CommandOutcome TForm1::crcPass() {
    WriteSession& dump = *m_session.dump;
    const CommandOutcome outcome = changing([&] { return CrcPass(dump, applyHow("crc --fix")); });
    const CrcResult& crc = *outcome.crc.result;
    showCrc(crc);
    if (!crc.problem.empty())
        m_dialogs->message(crc.problem);
    return outcome;
}

void TForm1::ListBox1Click() {
    if (selectedEntry() && m_session.flash() && flashAsReadOrReread(true))
        showSelectedPicture();
}

void TForm1::Button3Click() {
    takeSourcePicture(executeInLastFolder(OpenPictureDialog1, FileKind::Picture));
}

void TForm1::takeSourcePicture(const std::optional<std::string>& path) {
    if (path) {
        m_session.source = LoadPictureFile(*path); // a rejected file leaves the view as it was
        m_session.sourcePath = *path;
    }
    SourcePicture padded = PadSourcePicture(m_session.source);
    setLabel(Label4, widthLabel(padded.loadedWidth));
    setLabel(Label5, heightLabel(padded.loadedHeight));
    m_session.source = std::move(padded.picture);
    Image1->showPicture(m_session.source);
}

void TForm1::Button1Click() {
    if (!flashAsReadOrReread())
        return;
    // The size check comes first, as in the form; a flash without a picture table has no entry to select,
    // so nothing is written there.
    const FullFlash* flash = openFlashOrSay();
    if (!flash || !writableOrSay())
        return;
    const PictureEntry* entry = selectedEntry();
    const ImportOutcome outcome = changing([&] {
        return ImportPicture(
            *m_session.dump, m_session.source,
            {.selected = entry,
             .name = entry ? pictureName(static_cast<size_t>(ListBox1->currentRow())) : std::string(),
             .flashViewWidth = m_session.flashPicture.width,
             .flashViewHeight = m_session.flashPicture.height,
             .autoCrc = CheckBox1->isChecked()},
            applyHow("import", m_session.sourcePath));
    });
    for (const std::string& text : outcome.messages)
        m_dialogs->message(text);
    redrawFromFile(outcome.crc);
}

void TForm1::Button4Click() {
    // With no flash open there is no list to pick from: that is what to say.
    if (!selectedRowOrSay())
        return;
    FileDialog dialog = SavePictureDialog1;
    dialog.fileName = ListBox1->currentItem()->text().toStdString();
    // The open dump and its journal are never a picture's target, whatever name the dialog was given.
    if (const auto path = executeInLastFolder(dialog, FileKind::Picture)) {
        refuseNonRegularOutput(*path);
        savePictureFile(m_session.flashPicture, *path, m_session.outputOptions());
    }
}

void TForm1::Button8Click() {
    if (!flashAsReadOrReread())
        return;
    // A flash without a picture table exports its header section alone, as the form's empty list does.
    const FullFlash* flash = openFlashOrSay();
    if (!flash)
        return;
    FileDialog dialog = SaveSkinDialog;
    dialog.initialDir = QDir::currentPath().toStdString();
    const auto path = m_dialogs->execute(dialog);
    // The skin is read from the flash after the dialog, which let the time pass.
    if (!path || !flashAsReadOrReread())
        return;
    m_session.CurrentSkinPath = *path;
    refuseNonRegularOutput(*path);
    ExportSkin(*flash, m_session.table, *path, [this](int position) { setProgress(position); });
}

void TForm1::Button10Click() {
    FileDialog dialog = OpenSkinDialog;
    dialog.initialDir = QDir::currentPath().toStdString();
    // A cancelled dialog keeps the current path, and the header of that file is then read again.
    if (const auto path = m_dialogs->execute(dialog))
        m_session.CurrentSkinPath = *path;
    showSkinHeader();
}

void TForm1::showSkinHeader() {
    // Which file first: a file put in its place while it is read is then caught by the next insert.
    m_session.skinReadPath = m_session.CurrentSkinPath;
    m_session.skinIdentity = identityOfPath(m_session.CurrentSkinPath);
    m_session.skinHeader = ReadSkinHeader(m_session.CurrentSkinPath);
    // The checks of "Insert To Flash" compare the bytes as read; only what the labels show is decoded.
    const auto labels = skinHeaderLabels(DecodedSkinHeader(m_session.skinHeader));
    setLabel(Label19, labels[0]);
    setLabel(Label20, labels[1]);
    setLabel(Label21, labels[2]);
    setLabel(Label22, labels[3]);
}

bool TForm1::skinAsRead() {
    const std::string& path = m_session.CurrentSkinPath;
    // A skin other than the one last read has no stored header of its own to compare with, so it
    // passes here.
    if (path.empty() || path != m_session.skinReadPath)
        return true;
    const std::optional<FileIdentity> now = identityOfPath(path);
    std::string what;
    // The identity is compared first and catches a file that is gone or was replaced; the header
    // is read only when the identity matches, which catches a file edited in place.
    if (now != m_session.skinIdentity)
        what = !now ? " is gone since \"Read Skin\" read it"
                    : " is another file than the one \"Read Skin\" read (it was replaced)";
    else if (ReadSkinHeader(path) != m_session.skinHeader)
        what = " holds another header than the one \"Read Skin\" showed";
    if (what.empty())
        return true;
    m_dialogs->message(quoted(path) + what + "; its header is shown now. Nothing was written.");
    showSkinHeader();
    return false;
}

void TForm1::Button5Click() {
    if (!flashAsReadOrReread())
        return;
    if (!flashWithTableOrSay() || !skinAsRead() || !writableOrSay())
        return;
    const InsertOutcome outcome = changing([&] {
        return InsertSkin(*m_session.dump, m_session.table,
                          {.header = m_session.skinHeader,
                           .skinPath = m_session.CurrentSkinPath,
                           .autoCrc = CheckBox1->isChecked(),
                           .progress = [this](int position) { setProgress(position); }},
                          applyHow("skin-insert", m_session.CurrentSkinPath));
    });
    setProgress(0);
    // A refusal and a failing CRC pass after it are both in the messages, in that order.
    for (const std::string& text : outcome.messages)
        m_dialogs->message(text);
    redrawFromFile(outcome.crc);
}

} // namespace x35::app
