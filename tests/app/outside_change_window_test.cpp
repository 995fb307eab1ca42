// The dump the window holds open, changed, replaced, cut short or deleted by another program: nothing is
// written, the window says so and shows the dump as it is now, or has no flash open. And the dumps the
// window cannot open, or reaches by another name.
#include "tests/app/ready_window.h"
#include "change/flash_pen.h"

#include "flash/crc_pass.h"
#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "change/journal_place.h"
#include "flash/picture_table.h"
#include "pictures/picture_commands.h"
#include "tests/support/cli_run.h"
#include "tests/support/journal_ranges.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

// Whether another program could take the file for writing now: the window let its lock go.
bool canBeLockedExclusively(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

// The dump of another firmware revision: the same pictures, every one at another offset.
std::string writeOtherFirmware(const Window& w, const std::string& name) {
    const std::string path = w.dir.file(name);
    WriteDemoFlash(path, DemoFlashOptions{.layout = 1}, ExistingFile::Refuse);
    return path;
}

// The table of a dump the window does not hold.
PictureTable tableOf(const std::string& path) {
    return ReadPictureTable(FullFlash(path, FlashAccess::ReadOnly));
}

std::vector<uint8_t> entryBytes(const std::vector<uint8_t>& dump, const PictureEntry& e) {
    return {dump.begin() + e.FileOffset(), dump.begin() + e.FileOffset() + e.PackedSize()};
}

// The name under which the state folder would keep the dump's journal.
std::string keptJournalName(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    char name[64];
    std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return journalStateFolder() + "/" + name + kJournalSuffix;
}

enum class Way { CopiedInPlace, RenamedOver, CutShort, Deleted };
enum class Command { Import, Insert, CrcCorrect, Save, ExToSkin, ListClick, Undo };

void replace(const ReadyWindow& r, Way way, const std::string& other) {
    switch (way) {
    case Way::CopiedInPlace: // as cp does it: the same file, truncated and written again
        x35::test::writeFile(r.path, x35::test::readFile(other));
        return;
    case Way::RenamedOver:
        x35::test::writeFile(r.path + ".new", x35::test::readFile(other));
        QCOMPARE(::rename((r.path + ".new").c_str(), r.path.c_str()), 0);
        return;
    case Way::CutShort: // past the versions, short of the picture table
        QCOMPARE(::truncate(r.path.c_str(), 0x200000), 0);
        return;
    case Way::Deleted:
        QCOMPARE(::unlink(r.path.c_str()), 0);
        return;
    }
}

void give(ReadyWindow& r, Command command) {
    switch (command) {
    case Command::Import:
        return r.w.click(r.f.Button1);
    case Command::Insert:
        return r.w.click(r.f.Button5);
    case Command::CrcCorrect:
        return r.w.click(r.f.Button2);
    case Command::Save:
        r.w.answer(r.w.dir.file("saved.bmp"));
        return r.w.click(r.f.Button4);
    case Command::ExToSkin:
        r.w.answer(r.w.dir.file("saved.skn"));
        return r.w.click(r.f.Button8);
    case Command::ListClick:
        return r.w.clickItem(k101x80);
    case Command::Undo:
        r.w.script->yesNo = {true};
        return pressShortcut(r.f, Qt::ControlModifier);
    }
}

// Runs the current test function again, in a program of its own, as the nobody user: its exit status (0
// when it passed), 77 when root cannot become nobody here, 126 when nobody cannot run the test program. A
// forked copy of a running Qt program is no place for a window: only the exec is.
int rerunAsNobody() {
    char exe[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
        return 126;
    const std::string function = QTest::currentTestFunction();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(77);
        ::execl(exe, exe, function.c_str(), "-silent", static_cast<char*>(nullptr));
        ::_exit(126);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

class OutsideChangeWindowTest : public QObject {
    Q_OBJECT

private slots:
    void dumpChangedUnderTheWindowIsSaidAndReadAgain_data();
    void dumpChangedUnderTheWindowIsSaidAndReadAgain();
    void commandLineOutputOverTheOpenDump_data();
    void commandLineOutputOverTheOpenDump();
    void dumpChangedWhileTheUndoIsAskedIsSaidAndReadAgain();
    void dumpInNeitherStateOfItsJournalLeavesNoFlashOpen();
    void dumpThatCannotBeWorkedOnLeavesNoFlashOpen_data();
    void dumpThatCannotBeWorkedOnLeavesNoFlashOpen();
    void dumpReachedByAnotherNameKeepsItsJournalWhereTheSessionPutsIt_data();
    void dumpReachedByAnotherNameKeepsItsJournalWhereTheSessionPutsIt();
    void dumpInAFolderThatTakesNoFileIsChangedAndShowsItsCrc();
    void journalNamesAreNoOutputBeforeAnyJournalExists_data();
    void journalNamesAreNoOutputBeforeAnyJournalExists();
};

void OutsideChangeWindowTest::dumpChangedUnderTheWindowIsSaidAndReadAgain_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("said");
    const struct {
        const char* name;
        Way way;
        Command command;
    } rows[] = {
        {"copied in place, ->", Way::CopiedInPlace, Command::Import},
        {"copied in place, Insert To Flash", Way::CopiedInPlace, Command::Insert},
        {"copied in place, CRC Correct", Way::CopiedInPlace, Command::CrcCorrect},
        {"copied in place, Save", Way::CopiedInPlace, Command::Save},
        {"copied in place, ExToSkin", Way::CopiedInPlace, Command::ExToSkin},
        {"copied in place, list click", Way::CopiedInPlace, Command::ListClick},
        {"copied in place, undo", Way::CopiedInPlace, Command::Undo},
        {"renamed over, ->", Way::RenamedOver, Command::Import},
        {"renamed over, Insert To Flash", Way::RenamedOver, Command::Insert},
        {"cut short, ->", Way::CutShort, Command::Import},
        {"cut short, Insert To Flash", Way::CutShort, Command::Insert},
        {"deleted, ->", Way::Deleted, Command::Import},
        {"deleted, ExToSkin", Way::Deleted, Command::ExToSkin},
    };
    for (const auto& r : rows) {
        const char* said = r.way == Way::CopiedInPlace ? "since it was read here (its bytes are not the ones"
                           : r.way == Way::CutShort ? "since it was read here (its size went from 4194304 to "
                                                      "2097152 bytes)"
                                                    : "no longer leads to the file that was opened";
        QTest::newRow(r.name) << int(r.way) << int(r.command) << q(said);
    }
}

void OutsideChangeWindowTest::dumpChangedUnderTheWindowIsSaidAndReadAgain() {
    QFETCH(int, way);
    QFETCH(int, command);
    QFETCH(QString, said);
    ReadyWindow r(static_cast<Command>(command) == Command::Insert);
    TForm1& f = r.f;
    const std::string other = writeOtherFirmware(r.w, "c1.bin");
    const size_t asked = r.w.script->asked.size();
    replace(r, static_cast<Way>(way), other);
    const bool gone = static_cast<Way>(way) == Way::Deleted;
    const std::vector<uint8_t> left = gone ? std::vector<uint8_t>{} : x35::test::readFile(r.path);

    give(r, static_cast<Command>(command));
    const std::vector<std::string> messages = r.w.takeMessages();
    QVERIFY(!messages.empty());
    QVERIFY2(q(messages[0]).contains(said), messages[0].c_str());
    // A click that only selects has nothing to say of writes.
    QVERIFY2(q(messages[0]).contains("Nothing was written.") == (static_cast<Command>(command) != Command::ListClick),
             messages[0].c_str());
    // Nothing was written, no dialog asked, no output made, no question put: the user sees the dump first.
    QCOMPARE(x35::test::fileExists(r.path), !gone);
    if (!gone)
        QVERIFY(x35::test::readFile(r.path) == left);
    QCOMPARE(r.w.script->asked.size(), asked);
    QVERIFY(r.w.script->questions.empty());
    QVERIFY(!x35::test::fileExists(r.w.dir.file("saved.bmp")));
    QVERIFY(!x35::test::fileExists(r.w.dir.file("saved.skn")));
    r.w.script->answers.clear();

    if (static_cast<Way>(way) == Way::CutShort || gone) {
        // No dump to work on under the name: the reason, then no flash open.
        QCOMPARE(messages.size(), size_t{2});
        QVERIFY2(gone ? q(messages[1]).contains("c.bin")
                      : q(messages[1]).contains("too short to hold the picture table"),
                 messages[1].c_str());
        QVERIFY(!f.session().flash());
        QCOMPARE(f.ListBox1->count(), 0);
        QVERIFY(keepsOnlyWhatNeedsNoFlash(f));
        if (!gone) {
            QVERIFY(canBeLockedExclusively(r.path));
            QVERIFY(x35::test::readFile(r.path) == left);
        }
        return;
    }

    // The dump as it is now: its table, its list, its picture, its labels.
    QCOMPARE(messages.size(), size_t{1});
    const PictureTable now = tableOf(other), old = tableOf(r.inverted);
    const PictureEntry& was = old.at(k101x80);
    const PictureEntry& is = now.at(k101x80);
    QVERIFY(is.FileOffset() != was.FileOffset());
    QCOMPARE(f.session().table.at(k101x80).FileOffset(), is.FileOffset());
    QCOMPARE(f.ListBox1->count(), static_cast<int>(now.size()));
    QCOMPARE(f.ListBox1->currentRow(), k101x80);
    QCOMPARE(f.session().flashPicture, DrawFlashPicture(*f.session().flash(), is));
    QCOMPARE(f.Label14->text(), q(storedCrcLabel(CheckCrc(*f.session().flash()))));

    // Asked again, the change is planned from the table read now, and lands on the dump's own pictures.
    if (static_cast<Command>(command) == Command::Import) {
        give(r, Command::Import);
        QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
        QCOMPARE(f.session().flashPicture, f.session().source);
        const std::vector<uint8_t> after = x35::test::readFile(r.path);
        QVERIFY(entryBytes(after, is) != entryBytes(left, is));
        QVERIFY(entryBytes(after, was) == entryBytes(left, was));
        QVERIFY(CheckCrc(*f.session().flash()).matches);
    } else if (static_cast<Command>(command) == Command::Insert) {
        // The skin's offsets are the old firmware's: on the old table they would have been taken.
        give(r, Command::Insert);
        const std::vector<std::string> refused = r.w.takeMessages();
        QCOMPARE(refused.size(), size_t{1});
        QVERIFY2(q(refused[0]).contains("OFFSET"), refused[0].c_str());
        QVERIFY(x35::test::readFile(r.path) == left);
    }
}

void OutsideChangeWindowTest::commandLineOutputOverTheOpenDump_data() {
    QTest::addColumn<QStringList>("arguments"); // %D: the open dump, %O: another dump
    QTest::addColumn<bool>("leavesADump");
    QTest::newRow("export") << QStringList{"export", "%O", "5", "%D", "--format", "bmp"} << false;
    QTest::newRow("skin-export") << QStringList{"skin-export", "%O", "%D"} << false;
    QTest::newRow("demo --force") << QStringList{"demo", "%D", "--layout", "1", "--force"} << true;
}

void OutsideChangeWindowTest::commandLineOutputOverTheOpenDump() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, leavesADump);
    ReadyWindow r;
    TForm1& f = r.f;
    const std::string other = writeOtherFirmware(r.w, "c1.bin");
    const std::vector<uint8_t> before = x35::test::readFile(r.path);
    std::vector<std::string> args;
    for (const QString& a : arguments)
        args.push_back(a == "%D" ? r.path : a == "%O" ? other : a.toStdString());
    const x35::test::CliRun run = x35::test::runCli(args);

    if (run.exitCode != 0) {
        // The window holds the dump locked: the command line refuses it as a target.
        QVERIFY(x35::test::readFile(r.path) == before);
        give(r, Command::Import);
        QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
        QCOMPARE(f.session().flashPicture, f.session().source);
        return;
    }
    // Only until the file layer refuses a dump another x35skin holds locked as a target: the command line
    // replaced the dump, and the window must notice.
    qInfo("note: x35skin-cli %s replaced the dump the window holds locked; the window's side is checked",
          qPrintable(arguments.front()));
    const std::vector<uint8_t> left = x35::test::readFile(r.path);
    give(r, Command::Import);
    const std::vector<std::string> messages = r.w.takeMessages();
    QVERIFY(!messages.empty());
    QVERIFY2(q(messages[0]).contains("no longer leads to the file that was opened"), messages[0].c_str());
    QVERIFY(x35::test::readFile(r.path) == left);
    QCOMPARE(f.session().flash() != nullptr, leavesADump);
    QCOMPARE(messages.size(), leavesADump ? size_t{1} : size_t{2});
    if (leavesADump)
        QCOMPARE(f.session().table.at(k101x80).FileOffset(), tableOf(other).at(k101x80).FileOffset());
}

void OutsideChangeWindowTest::dumpChangedWhileTheUndoIsAskedIsSaidAndReadAgain() {
    ReadyWindow r;
    TForm1& f = r.f;
    r.w.click(f.Button1);
    QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
    const PictureEntry e = f.session().table.at(k101x80);
    const std::vector<uint8_t> white(e.PackedSize(), 0x00);
    // Another program writes while the user reads the question.
    r.w.script->onQuestion = [&](const std::string&) { x35::test::patchFile(r.path, e.FileOffset(), white); };
    r.w.script->yesNo = {true};
    pressShortcut(f, Qt::ControlModifier);
    r.w.script->onQuestion = nullptr;
    const std::vector<std::string> messages = r.w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY2(x35::test::contains(messages[0], "since it was read here"), messages[0].c_str());
    const std::vector<uint8_t> left = x35::test::readFile(r.path);
    QVERIFY(entryBytes(left, e) == white);
    // Read again: the view shows the other program's picture, and the next command finds nothing new.
    QCOMPARE(f.session().flashPicture, DrawFlashPicture(*f.session().flash(), e));
    QVERIFY(f.session().flashPicture != f.session().source);
    r.w.clickItem(k101x80);
    QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
}

void OutsideChangeWindowTest::dumpInNeitherStateOfItsJournalLeavesNoFlashOpen() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo("good.bin");
    const std::string path = x35::test::makeDemoFlash(w.dir, "c.bin");
    {
        // A change that was cut short after its first picture, and a byte outside it changed since.
        FullFlash flash(path);
        const std::vector<JournalRange> ranges = x35::test::pictureRanges(flash, {10, 11}, 0x66);
        JournalPeer::begin(flash, "skin-insert", ranges);
        FlashPen::write(flash, ranges[0].offset, ranges[0].bytes);
        FlashPen::write(flash, 0x300000, std::vector<uint8_t>{0x13});
    }
    const std::vector<uint8_t> before = x35::test::readFile(path);
    const QStringList labels = flashLabels(f);
    w.takeMessages();

    w.openFlash(path);
    const std::vector<std::string> messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY2(x35::test::contains(messages[0], "stopped there and wrote nothing"), messages[0].c_str());
    // No CRC pass (the pair is stale since the first picture went in), no label changed, no flash open.
    QVERIFY(x35::test::readFile(path) == before);
    QCOMPARE(flashLabels(f), labels);
    QVERIFY(!f.session().flash());
    QCOMPARE(f.ListBox1->count(), 0);
    QCOMPARE(f.windowTitle(), q(applicationTitle()));
    QVERIFY(keepsOnlyWhatNeedsNoFlash(f));
    QVERIFY(canBeLockedExclusively(path));
    QVERIFY(!x35::test::fileExists(journalPathOf(path)));
    QVERIFY(x35::test::fileExists(journalPathOf(path) + ".unmatched"));

    // Opened again, it is worked on as it is now: the pass of "Open Flash" corrects its pair.
    w.openFlash(path);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{});
    QVERIFY(f.session().flash());
    QVERIFY(CheckCrc(*f.session().flash()).matches);
}

void OutsideChangeWindowTest::dumpThatCannotBeWorkedOnLeavesNoFlashOpen_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said");
    QTest::newRow("shorter than its version") << "short"
                                              << "c.bin";
    QTest::newRow("too short for its table") << "cut"
                                             << "too short to hold the picture table";
    QTest::newRow("a journal beside it and one kept away") << "two journals"
                                                           << "has two journals";
}

void OutsideChangeWindowTest::dumpThatCannotBeWorkedOnLeavesNoFlashOpen() {
    QFETCH(QString, fault);
    QFETCH(QString, said);
    Window w;
    TForm1& f = *w.form;
    w.openDemo("good.bin");
    const std::string path = x35::test::makeDemoFlash(w.dir, "c.bin");
    if (fault == "short") {
        QCOMPARE(::truncate(path.c_str(), 0x1000), 0);
    } else if (fault == "cut") {
        QCOMPARE(::truncate(path.c_str(), 0x200000), 0);
    } else {
        x35::test::writeText(journalPathOf(path), "beside");
        const std::string kept = keptJournalName(path);
        QCOMPARE(::mkdir(journalStateFolder().substr(0, journalStateFolder().rfind('/')).c_str(), 0700) ==
                         0 ||
                     errno == EEXIST,
                 true);
        QCOMPARE(::mkdir(journalStateFolder().c_str(), 0700) == 0 || errno == EEXIST, true);
        x35::test::writeText(kept, "kept");
    }
    const std::vector<uint8_t> before = x35::test::readFile(path);
    const QStringList labels = flashLabels(f);
    w.takeMessages();

    w.openFlash(path);
    const std::vector<std::string> messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY2(q(messages[0]).contains(said), messages[0].c_str());
    QVERIFY(!f.session().flash());
    QCOMPARE(flashLabels(f), labels);
    QCOMPARE(f.ListBox1->count(), 0);
    QVERIFY(keepsOnlyWhatNeedsNoFlash(f));
    QVERIFY(x35::test::readFile(path) == before);
    QVERIFY(canBeLockedExclusively(path));
    if (fault == "two journals")
        ::unlink(keptJournalName(path).c_str()); // a later dump may be given the same inode
}

void OutsideChangeWindowTest::dumpReachedByAnotherNameKeepsItsJournalWhereTheSessionPutsIt_data() {
    QTest::addColumn<bool>("hardLink");
    QTest::newRow("symbolic link") << false;
    QTest::newRow("hard link") << true;
}

void OutsideChangeWindowTest::dumpReachedByAnotherNameKeepsItsJournalWhereTheSessionPutsIt() {
    QFETCH(bool, hardLink);
    Window w;
    TForm1& f = *w.form;
    QCOMPARE(::mkdir(w.dir.file("real").c_str(), 0755), 0);
    const std::string real = x35::test::makeDemoFlash(w.dir, "real/flash.bin");
    const std::string name = w.dir.file("other.bin");
    QCOMPARE(hardLink ? ::link(real.c_str(), name.c_str()) : ::symlink(real.c_str(), name.c_str()), 0);
    // A journal beside the real file when it has one name; in the state folder when it has two, where
    // neither name could say it is its own.
    const std::string journal = hardLink ? keptJournalName(real) : journalPathOf(real);
    const std::vector<uint8_t> before = x35::test::readFile(real);

    w.openFlash(name);
    takeBlackSource(w);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{});
    w.click(f.Button1);
    const std::vector<std::string> messages = w.takeMessages();
    if (hardLink) {
        QCOMPARE(messages.size(), size_t{1});
        QVERIFY2(x35::test::contains(messages[0], "is kept in \"" + journal + "\""), messages[0].c_str());
    } else {
        QCOMPARE(messages, std::vector<std::string>{});
    }
    QVERIFY(x35::test::readFile(real) != before);
    QVERIFY(x35::test::fileExists(journal));
    QVERIFY(!x35::test::fileExists(name + kJournalSuffix));
    QCOMPARE(x35::test::fileExists(journalPathOf(real)), !hardLink);

    w.script->yesNo = {true};
    pressShortcut(f, Qt::ControlModifier);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{});
    QCOMPARE(w.script->questions.size(), size_t{1});
    QVERIFY(x35::test::readFile(real) == before);
    QVERIFY(f.session().flashPicture != f.session().source);
    if (hardLink)
        ::unlink(journal.c_str()); // a later dump may be given the same inode
}

void OutsideChangeWindowTest::dumpInAFolderThatTakesNoFileIsChangedAndShowsItsCrc() {
    // A folder's mode binds only a user who is not root.
    if (::getuid() == 0) {
        const int status = rerunAsNobody();
        if (status == 77)
            QSKIP("root cannot become the nobody user here, and a folder's mode does not bind root");
        if (status == 126)
            QSKIP("the nobody user cannot run this test program from where it was built");
        QCOMPARE(status, 0);
        return;
    }
    Window w;
    TForm1& f = *w.form;
    const std::string folder = w.dir.file("ro");
    QCOMPARE(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = x35::test::makeDemoFlash(w.dir, "ro/flash.bin");
    x35::test::patchFile(path, kStoredCrcOffset, {0x00, 0x00, 0xAB, 0x00}); // a stale pair
    QCOMPARE(::chmod(folder.c_str(), 0555), 0);
    QVERIFY(::access(folder.c_str(), W_OK) != 0);

    // "Open Flash" corrects the pair with the journal kept in the state folder, says where, and shows it.
    w.openFlash(path);
    std::vector<std::string> messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY2(x35::test::contains(messages[0], "is kept in"), messages[0].c_str());
    const CrcResult check = CheckCrc(*f.session().flash());
    QVERIFY(check.matches);
    QCOMPARE(f.Label13->text(), q(computedCrcLabel(check)));
    QCOMPARE(f.Label14->text(), q(storedCrcLabel(check)));

    // And a picture goes in; nothing appears in the folder.
    const std::vector<uint8_t> before = x35::test::readFile(path);
    takeBlackSource(w);
    w.click(f.Button1);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{});
    QVERIFY(x35::test::readFile(path) != before);
    QVERIFY(!x35::test::fileExists(path + kJournalSuffix));
    QVERIFY(x35::test::fileExists(keptJournalName(path)));
    QCOMPARE(::chmod(folder.c_str(), 0755), 0);
}

void OutsideChangeWindowTest::journalNamesAreNoOutputBeforeAnyJournalExists_data() {
    QTest::addColumn<bool>("skin");
    QTest::addColumn<bool>("kept");
    QTest::newRow("Save, beside the dump") << false << false;
    QTest::newRow("ExToSkin, beside the dump") << true << false;
    QTest::newRow("Save, in the state folder") << false << true;
    QTest::newRow("ExToSkin, in the state folder") << true << true;
}

void OutsideChangeWindowTest::journalNamesAreNoOutputBeforeAnyJournalExists() {
    QFETCH(bool, skin);
    QFETCH(bool, kept);
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    w.clickItem(k101x80);
    const std::string journal = kept ? keptJournalName(path) : journalPathOf(path);
    QVERIFY(!x35::test::fileExists(journal));
    const std::vector<uint8_t> before = x35::test::readFile(path);
    w.answer(journal);
    w.click(skin ? f.Button8 : f.Button4);
    const std::vector<std::string> messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY2(x35::test::contains(messages[0], "is the journal of the flash being worked on"),
             messages[0].c_str());
    QVERIFY(!x35::test::fileExists(journal));
    QVERIFY(x35::test::readFile(path) == before);
}

QTEST_MAIN(OutsideChangeWindowTest)
#include "outside_change_window_test.moc"
