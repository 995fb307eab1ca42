// Another program at work beside the window: a hex editor's bytes in the dump, its journal deleted or cut
// short, another firmware's dump put in its place. The window notices by itself, before any click: one line
// in its status bar says what changed, the list, the views and the Edit menu show the files as they are
// now, no message box pops up, and nothing is written over what the other program left.
#include "tests/app/ready_window.h"

#include "app/file_watch.h"
#include "base/hex_text.h"
#include "change/journal_place.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "pictures/picture_commands.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>

#include <unistd.h>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

constexpr int kShown = 2;           // 3_wbmp: the picture the flash view shows while the other program works
constexpr uint64_t kBare = 0x200000; // no picture of the demo dump reaches here
constexpr int kWait = 5000;          // ms: the watch answers far sooner, a loaded machine may not

enum class Outside {
    HexInPicture,   // a byte of the picture shown
    HexOutside,     // a byte no picture covers
    HexInCrcPair,   // the stored CRC pair
    HexAcrossTool,  // bytes that run from the end of the picture the tool wrote into the next block
    TwoHexEdits,    // one in a picture, then one outside, the first noticed before the second
    JournalDeleted,
    JournalCutShort,
    JournalReplaced, // renamed over by a file that is no journal
    OtherFirmwareCopied, // cp other.bin c.bin
    OtherFirmwareRenamed, // mv other.bin c.bin
    DumpCutShort,
    DumpCutShortWithNoJournal, // before the window's first change: no journal to set aside
    DumpDeleted,
};

PictureTable tableOf(const std::string& path) {
    return ReadPictureTable(FullFlash(path, FlashAccess::ReadOnly));
}

// What a program that ignores the window's lock does, as the test's own bytes.
void patch(const std::string& path, uint64_t offset, size_t count) {
    std::vector<uint8_t> bytes = x35::test::readFile(path);
    std::vector<uint8_t> flipped(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
    for (uint8_t& b : flipped)
        b = static_cast<uint8_t>(~b);
    x35::test::patchFile(path, offset, flipped);
}

std::string otherFirmware(Window& w) {
    const std::string path = w.dir.file("other.bin");
    WriteDemoFlash(path, DemoFlashOptions{.layout = 1}, ExistingFile::Refuse);
    return path;
}

QString statusOf(const TForm1& f) {
    return f.StatusLine->text();
}

} // namespace

class FileWatchWindowTest : public QObject {
    Q_OBJECT

private slots:
    void anotherProgramsChangeIsSaidAndShown_data();
    void anotherProgramsChangeIsSaidAndShown();
    void theWindowsOwnWritesAreNotSaid();
    void aWindowThatOnlyLooksSaysTheWritersChange();
    void aClickBeforeTheWatchAnswersSaysNothingOfWrites_data();
    void aClickBeforeTheWatchAnswersSaysNothingOfWrites();
};

void FileWatchWindowTest::anotherProgramsChangeIsSaidAndShown_data() {
    QTest::addColumn<int>("outside");
    QTest::addColumn<QString>("said");  // in the status line, with another said after it for a second edit
    QTest::addColumn<QString>("undo");  // the Edit menu's undo after it, "" when disabled
    QTest::addColumn<bool>("flashOpen");
    const QString recorded = "c.bin\": 1 block at %1 (4,096 bytes); recorded as change";
    const QString undoImport = "&Undo import of 5_wbmp";
    // The rows' offsets are found in the window's dump; the texts are filled in there.
    QTest::newRow("hex edit inside a picture") << int(Outside::HexInPicture) << recorded << undoImport << true;
    QTest::newRow("hex edit outside every picture") << int(Outside::HexOutside) << recorded << undoImport << true;
    QTest::newRow("hex edit in the CRC pair") << int(Outside::HexInCrcPair) << recorded << undoImport << true;
    QTest::newRow("hex edit across a range the tool wrote")
        << int(Outside::HexAcrossTool) << "c.bin\": 2 blocks at %1" << undoImport << true;
    QTest::newRow("two hex edits in a row") << int(Outside::TwoHexEdits) << recorded << undoImport << true;
    QTest::newRow("journal deleted") << int(Outside::JournalDeleted) << "Another program deleted the journal of"
                                     << "" << true;
    QTest::newRow("journal cut short") << int(Outside::JournalCutShort)
                                       << "Another program cut short the journal of" << "" << true;
    QTest::newRow("journal replaced") << int(Outside::JournalReplaced) << "Another program replaced the journal of"
                                      << "" << true;
    QTest::newRow("another firmware copied over the dump")
        << int(Outside::OtherFirmwareCopied) << "it was set aside as" << "" << true;
    QTest::newRow("another firmware renamed over the dump")
        << int(Outside::OtherFirmwareRenamed) << "no longer leads to the file that was opened" << "" << true;
    QTest::newRow("dump cut short") << int(Outside::DumpCutShort)
                                    << "its size went from 4194304 to 2097152 bytes" << "" << false;
    QTest::newRow("dump cut short, no journal yet")
        << int(Outside::DumpCutShortWithNoJournal) << "its size went from 4194304 to 2097152 bytes). \"" << ""
        << false;
    QTest::newRow("dump deleted") << int(Outside::DumpDeleted) << "no longer leads to the file that was opened"
                                  << "" << false;
}

void FileWatchWindowTest::anotherProgramsChangeIsSaidAndShown() {
    QFETCH(int, outside);
    QFETCH(QString, said);
    QFETCH(QString, undo);
    QFETCH(bool, flashOpen);
    const auto how = static_cast<Outside>(outside);
    ReadyWindow r;
    TForm1& f = r.f;
    // One change of the window's own first: its journal knows the dump, block by block.
    const bool journaled = how != Outside::DumpCutShortWithNoJournal;
    if (journaled)
        r.w.click(f.Button1);
    r.w.clickItem(kShown);
    QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
    QCOMPARE(f.actions.undo->text(), journaled ? "&Undo import of 5_wbmp" : "&Undo");
    const PictureTable before = tableOf(r.path);
    const PictureEntry& shown = before.at(kShown);
    const PictureEntry& written = before.at(k101x80);
    for (const PictureEntry& e : before.entries())
        QVERIFY(e.FileOffset() + e.PackedSize() <= kBare || e.FileOffset() >= kBare + 0x1000);
    const std::string journal = f.session().dump->journalPlace().path;
    QCOMPARE(x35::test::fileExists(journal), journaled);
    const std::string other = otherFirmware(r.w);

    switch (how) {
    case Outside::HexInPicture:
        patch(r.path, shown.FileOffset(), 1);
        said = said.arg(q(offsetText(shown.FileOffset() & ~uint64_t{0xFFF})));
        break;
    case Outside::HexOutside:
        patch(r.path, kBare, 1);
        said = said.arg("0x200000");
        break;
    case Outside::HexInCrcPair:
        patch(r.path, kStoredCrcOffset, 4);
        said = said.arg(q(offsetText(kStoredCrcOffset & ~uint64_t{0xFFF})));
        break;
    case Outside::HexAcrossTool: {
        const uint64_t end = written.FileOffset() + written.PackedSize();
        const uint64_t next = (end | 0xFFF) + 1;
        QVERIFY(written.FileOffset() < next - 8); // the range reaches into the tool's own bytes
        patch(r.path, next - 8, 16);
        said = said.arg(q(offsetText(next - 0x1000)));
        break;
    }
    case Outside::TwoHexEdits:
        patch(r.path, shown.FileOffset(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(f).contains("recorded as change"), kWait);
        patch(r.path, kBare, 1);
        said = said.arg("0x200000");
        break;
    case Outside::JournalDeleted:
        QCOMPARE(::unlink(journal.c_str()), 0);
        break;
    case Outside::JournalCutShort:
        QCOMPARE(::truncate(journal.c_str(), 20), 0);
        break;
    case Outside::JournalReplaced:
        x35::test::writeText(journal + ".new", "not a journal");
        QCOMPARE(::rename((journal + ".new").c_str(), journal.c_str()), 0);
        break;
    case Outside::OtherFirmwareCopied:
        x35::test::writeFile(r.path, x35::test::readFile(other));
        break;
    case Outside::OtherFirmwareRenamed:
        QCOMPARE(::rename(other.c_str(), r.path.c_str()), 0);
        break;
    case Outside::DumpCutShort:
    case Outside::DumpCutShortWithNoJournal:
        QCOMPARE(::truncate(r.path.c_str(), 0x200000), 0);
        break;
    case Outside::DumpDeleted:
        QCOMPARE(::unlink(r.path.c_str()), 0);
        break;
    }
    const bool gone = how == Outside::DumpDeleted;
    const std::vector<uint8_t> left = gone ? std::vector<uint8_t>{} : x35::test::readFile(r.path);

    // Said at once, in one line, with no click.
    QTRY_VERIFY2_WITH_TIMEOUT(statusOf(f).contains(said), qPrintable(statusOf(f)), kWait);
    QVERIFY2(!statusOf(f).contains("Nothing was written"), qPrintable(statusOf(f)));
    QVERIFY(r.w.shell->statusBar()->isVisible());
    QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
    QVERIFY(r.w.script->questions.empty());
    QCOMPARE(x35::test::fileExists(r.path), !gone);
    if (!gone)
        QVERIFY(x35::test::readFile(r.path) == left);

    if (!flashOpen) {
        QVERIFY(!f.session().flash());
        QCOMPARE(f.ListBox1->count(), 0);
        QVERIFY(keepsOnlyWhatNeedsNoFlash(f));
        QVERIFY(!f.actions.undo->isEnabled());
        // As a click that met it says it: the reason, then why the name leads to no dump to work on.
        if (how == Outside::DumpCutShortWithNoJournal)
            QVERIFY2(statusOf(f).contains("too short to hold the picture table"), qPrintable(statusOf(f)));
        return;
    }
    // The list and the views as the dump is now, the shown picture drawn again from its bytes.
    const FullFlash& flash = *f.session().flash();
    const PictureTable now = tableOf(r.path);
    QCOMPARE(f.ListBox1->count(), static_cast<int>(now.size()));
    QCOMPARE(f.session().table.at(kShown).FileOffset(), now.at(kShown).FileOffset());
    QCOMPARE(f.ListBox1->currentRow(), kShown);
    QCOMPARE(f.session().flashPicture, DrawFlashPicture(flash, now.at(kShown)));
    QCOMPARE(f.Label14->text(), q(storedCrcLabel(CheckCrc(flash))));
    // The Edit menu as the journal is now.
    QCOMPARE(f.actions.undo->isEnabled(), !undo.isEmpty());
    QCOMPARE(f.actions.undo->text(), undo.isEmpty() ? QString("&Undo") : undo);
    if (how == Outside::TwoHexEdits) {
        size_t rows = 0;
        for (const JournalChange& c : f.session().dump->history())
            rows += c.command == kOutsideChangeName;
        QCOMPARE(rows, size_t{2});
    }
    // Nothing more to say: the next click finds the dump as the window last saw it.
    r.w.clickItem(k101x80);
    QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
    QVERIFY(x35::test::readFile(r.path) == left);
}

void FileWatchWindowTest::theWindowsOwnWritesAreNotSaid() {
    ReadyWindow r;
    TForm1& f = r.f;
    const auto settled = [&](uint64_t after) { return f.fileWatch().settles() > after; };
    // "->" without AutoCRC, undo, redo, then "CRC Correct" of the pair the import left stale.
    f.CheckBox1->setChecked(false);
    uint64_t seen = f.fileWatch().settles();
    r.w.click(f.Button1);
    QTRY_VERIFY_WITH_TIMEOUT(settled(seen), kWait);
    seen = f.fileWatch().settles();
    r.w.script->yesNo = {true};
    pressShortcut(f, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(settled(seen), kWait);
    seen = f.fileWatch().settles();
    r.w.script->yesNo = {true};
    pressShortcut(f, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(settled(seen), kWait);
    seen = f.fileWatch().settles();
    r.w.click(f.Button2);
    QTRY_VERIFY_WITH_TIMEOUT(settled(seen), kWait);
    QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
    QCOMPARE(statusOf(f), QString());
    QVERIFY(!r.w.shell->statusBar()->isVisible());
    QCOMPARE(f.actions.undo->text(), "&Undo crc --fix");
    for (const JournalChange& c : f.session().dump->history())
        QVERIFY(c.command != kOutsideChangeName);
}

void FileWatchWindowTest::aWindowThatOnlyLooksSaysTheWritersChange() {
    ReadyWindow r;
    Window b;
    b.openFlash(r.path);
    QVERIFY(b.form->session().looking && !b.form->session().dump);
    b.clickItem(k101x80);
    b.takeMessages();
    const uint64_t seen = r.f.fileWatch().settles();
    // The writer changes the picture the looking window shows.
    r.w.click(r.f.Button1);
    QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
    QTRY_VERIFY2_WITH_TIMEOUT(statusOf(*b.form).contains("Another program changed"), qPrintable(statusOf(*b.form)),
                              kWait);
    QVERIFY2(statusOf(*b.form).contains(" since it was read here."), qPrintable(statusOf(*b.form)));
    QCOMPARE(b.takeMessages(), std::vector<std::string>{});
    QVERIFY(b.form->session().looking);
    QCOMPARE(b.form->session().flashPicture, r.f.session().source);
    // The writer's own change is none of another program's.
    QTRY_VERIFY_WITH_TIMEOUT(r.f.fileWatch().settles() > seen, kWait);
    QCOMPARE(statusOf(r.f), QString());
}

void FileWatchWindowTest::aClickBeforeTheWatchAnswersSaysNothingOfWrites_data() {
    QTest::addColumn<int>("click");
    QTest::newRow("list click") << 0;
    QTest::newRow("History…") << 1;
    QTest::newRow("Edit Picture…") << 2;
}

void FileWatchWindowTest::aClickBeforeTheWatchAnswersSaysNothingOfWrites() {
    QFETCH(int, click);
    ReadyWindow r;
    TForm1& f = r.f;
    r.w.click(f.Button1);
    QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
    // The click comes before the event loop hands the watch its note.
    patch(r.path, kBare, 1);
    r.w.script->onModal = [](QDialog& dialog) { dialog.hide(); };
    if (click == 0)
        r.w.clickItem(kShown);
    else
        (click == 1 ? f.actions.history : f.actions.editPicture)->trigger();
    const std::vector<std::string> messages = r.w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY2(x35::test::contains(messages[0], "since it was read here"), messages[0].c_str());
    QVERIFY2(!x35::test::contains(messages[0], "Nothing was written"), messages[0].c_str());
}

QTEST_MAIN(FileWatchWindowTest)
#include "file_watch_window_test.moc"
