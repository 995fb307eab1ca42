// Readers beside the window that holds a dump for changes: a second window that only looks (every change it
// is asked for refused in one line, nothing written; its views and outputs whole while the first changes;
// the right to write taken at a change once the writer has gone), reading commands run at once while the
// window changes the dump in a loop, and another program that ignores the locks writing during the
// window's change.
#include "app/history_dialog.h"
#include "tests/app/editor_support.h"
#include "tests/app/ready_window.h"
#include "tests/reliability/swept_commands.h"
#include "tests/support/cli_run.h"

#include "base/hex_text.h"
#include "base/io_seam.h"
#include "change/journal_place.h"
#include "change/write_session.h"
#include "flash/picture_table.h"

#include <QImage>
#include <QTreeWidget>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;
using Bytes = std::vector<uint8_t>;

namespace {

std::string refusalFor(const std::string& dump) {
    return "Refused: another x35skin holds " + x35::quoted(dump) +
           " for changes (a window or a writing command), so this window only looks at it. Nothing was "
           "written.";
}

bool looks(const TForm1& f) {
    return f.session().looking && !f.session().dump;
}

bool saysReadOnly(const TForm1& f) {
    return f.windowTitle().contains("(read only: another x35skin holds it for changes)");
}

// A saved 5_wbmp whose 101 drawn columns are all of one colour (a picture written whole, black or white),
// or none. The padding columns after them keep what they held.
std::optional<QRgb> oneColourOf(const std::string& bmp) {
    const QImage image(QString::fromStdString(bmp));
    if (image.isNull())
        return std::nullopt;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < std::min(image.width(), 101); ++x)
            if (image.pixel(x, y) != first)
                return std::nullopt;
    return first;
}

std::string savePlain(const Window& w, const std::string& name, Qt::GlobalColor colour) {
    QImage image(101, 80, QImage::Format_RGB32);
    image.fill(colour);
    const std::string path = w.dir.file(name);
    image.save(QString::fromStdString(path), "BMP");
    return path;
}

// "Open" of a picture file as the source, then "->" over the selected picture.
void importInto(Window& w, const std::string& picture) {
    w.answer(picture);
    w.click(w.form->Button3);
    w.click(w.form->Button1);
}

// Who holds the right to write while the second window opens the dump: a window, or a writing command's
// session (held here in the test).
enum class Writer { Window, Command };

// c.bin changed once in window a ("->" of a black 5_wbmp: an undo step), held for changes by a or by a
// command's session, and opened in window b.
struct Beside {
    ReadyWindow a;
    std::unique_ptr<WriteSession> command;
    Window b;
    Bytes dump, journal;

    explicit Beside(Writer writer) {
        a.w.click(a.f.Button1);
        if (writer == Writer::Command) {
            a.w.openDemo("other.bin"); // lets c.bin go
            command = std::make_unique<WriteSession>(a.path);
        }
        a.w.takeMessages();
        b.openFlash(a.path);
        remember();
    }
    void remember() {
        dump = x35::test::readFile(a.path);
        journal = x35::test::readFile(journalPathOf(a.path));
    }
    bool nothingWritten() const {
        return x35::test::readFile(a.path) == dump && x35::test::readFile(journalPathOf(a.path)) == journal;
    }
    // The writer changes 5_wbmp to plain white, as the window's "->" or the command's import does.
    void writerWritesWhite() {
        if (!command) {
            importInto(a.w, savePlain(a.w, "white.bmp", Qt::white));
            return;
        }
        const PictureEntry e = ReadPictureTable(command->flash()).at(k101x80);
        WritePlan plan;
        plan.add(e.FileOffset(), Bytes(e.PackedSize(), 0x00), "5_wbmp");
        CommandOutcome outcome;
        command->apply({std::move(plan), CrcRule::Always}, outcome, {"import"});
    }
};

struct ChangeRow {
    const char* name;
    // What the user does in the window that looks, up to the click of the change itself.
    void (*prepare)(Window& b);
    void (*give)(Window& b);
};

void noPreparation(Window&) {}

void selectWithSource(Window& b) {
    takeBlackSource(b);
}

void readOwnSkin(Window& b) {
    b.answer(b.dir.file("own.skn"));
    b.click(b.form->Button8); // an output of the window that looks: whole
    b.answer(b.dir.file("own.skn"));
    b.click(b.form->Button10);
}

const ChangeRow kChanges[] = {
    {"->", selectWithSource, [](Window& b) { b.click(b.form->Button1); }},
    {"Insert To Flash", readOwnSkin, [](Window& b) { b.click(b.form->Button5); }},
    {"CRC Correct", noPreparation, [](Window& b) { b.click(b.form->Button2); }},
    {"undo", noPreparation, [](Window& b) { pressShortcut(*b.form, Qt::ControlModifier); }},
    {"redo", noPreparation, [](Window& b) { pressShortcut(*b.form, Qt::ControlModifier | Qt::ShiftModifier); }},
    {"the editor's Write to Flash", [](Window& b) { b.clickItem(k101x80); },
     [](Window& b) {
         b.script->onModal = [](QDialog& dialog) {
             auto& editor = dynamic_cast<PictureEditor&>(dialog);
             editor.zoomBox->setCurrentIndex(6);
             click(editor.canvas, Qt::RightButton, QPoint(1, 1)); // white on the black picture
             editor.writeButton->click();
         };
         b.form->actions.editPicture->trigger();
         b.script->onModal = nullptr;
     }},
};

} // namespace

class ReadersWindowTest : public QObject {
    Q_OBJECT

private slots:
    void aSecondWindowOnlyLooksAndEachChangeOfItWritesNothing();
    void itsViewsAndOutputsFollowTheWriter();
    void itShowsTheWritersChangeAsItComes();
    void itsHistoryIsTheWritersJournal();
    void aWindowThatLooksTakesTheRightToWriteAtAChangeOnceTheWriterHasGone();
    void readingCommandsBesideTheWindowChangingInALoopNeverSeeAChangeInPart();
    void anotherProgramThatIgnoresTheLocksMeetsTheWindowsProof();
};

void ReadersWindowTest::aSecondWindowOnlyLooksAndEachChangeOfItWritesNothing() {
    for (const Writer writer : {Writer::Window, Writer::Command}) {
        const std::string who = writer == Writer::Window ? "beside a window: " : "beside a command: ";
        Beside s(writer);
        TForm1& b = *s.b.form;
        // Opened to look: the list, the labels and the CRC pair as the file holds them, said in the title.
        QCOMPARE(s.b.takeMessages(), std::vector<std::string>{});
        QVERIFY(looks(b));
        QVERIFY(saysReadOnly(b));
        QCOMPARE(b.StatusLine->text().toStdString(),
                 "Read only: another x35skin holds " + x35::quoted(s.a.path) + " for changes.");
        QCOMPARE(b.ListBox1->count(), s.a.f.ListBox1->count());
        if (writer == Writer::Window)
            QCOMPARE(flashLabels(b), flashLabels(s.a.f));
        QVERIFY(s.nothingWritten());
        for (const ChangeRow& row : kChanges) {
            const std::string name = who + row.name;
            row.prepare(s.b);
            s.b.takeMessages();
            s.remember(); // the skin "ExToSkin" saved is no change of the dump
            row.give(s.b);
            const std::vector<std::string> said = s.b.takeMessages();
            QVERIFY2(said == std::vector<std::string>{refusalFor(s.a.path)},
                     (name + ": " + (said.empty() ? "nothing said" : said.back())).c_str());
            QVERIFY2(s.nothingWritten(), name.c_str());
            QVERIFY2(looks(b) && saysReadOnly(b), name.c_str());
            QVERIFY2(s.b.script->questions.empty(), name.c_str());
        }
    }
}

void ReadersWindowTest::itsViewsAndOutputsFollowTheWriter() {
    for (const Writer writer : {Writer::Window, Writer::Command}) {
        Beside s(writer);
        TForm1& b = *s.b.form;
        // The window that looks holds up no change, even before its first click: the writer's goes in at
        // once.
        s.writerWritesWhite();
        QCOMPARE(s.a.w.takeMessages(), std::vector<std::string>{});
        QVERIFY(!s.nothingWritten());

        // The next click in the window that looks says so once, reads the dump again and shows it.
        s.b.takeMessages();
        s.b.clickItem(k101x80);
        QCOMPARE(s.b.takeMessages(), std::vector<std::string>{"Another program changed " + x35::quoted(s.a.path) +
                                                              " since it was read here."});
        QVERIFY(looks(b) && saysReadOnly(b));
        const std::string after = s.b.dir.file("after.bmp");
        s.b.answer(after);
        s.b.click(b.Button4);
        QCOMPARE(s.b.takeMessages(), std::vector<std::string>{});
        QCOMPARE(oneColourOf(after), std::optional<QRgb>(qRgb(255, 255, 255)));
        // Its CRC labels show the pair the writer's change left, which fits.
        QCOMPARE(b.Label13->text().section(':', 1, -1), b.Label14->text().section(':', 1, -1));

        // The one output rule holds for it as for the writer: neither the dump nor its journal is a target.
        for (const std::string& target : {s.a.path, journalPathOf(s.a.path)}) {
            s.remember();
            s.b.answer(target);
            s.b.click(b.Button4);
            const std::vector<std::string> said = s.b.takeMessages();
            QCOMPARE(said.size(), size_t{1});
            QVERIFY2(x35::test::contains(said[0], "choose another file"), said[0].c_str());
            QVERIFY(s.nothingWritten());
        }
    }
}

void ReadersWindowTest::itShowsTheWritersChangeAsItComes() {
    for (const Writer writer : {Writer::Window, Writer::Command}) {
        Beside s(writer);
        TForm1& b = *s.b.form;
        s.b.clickItem(k101x80);
        s.b.takeMessages();
        const Picture black = b.session().flashPicture;
        const uint64_t seen = b.fileWatch().settles();
        s.writerWritesWhite();
        QTRY_VERIFY_WITH_TIMEOUT(b.fileWatch().settles() > seen, 5000);
        QCOMPARE(b.StatusLine->text().toStdString(),
                 "Another program changed " + x35::quoted(s.a.path) + " since it was read here.");
        QCOMPARE(s.b.takeMessages(), std::vector<std::string>{});
        QVERIFY(looks(b) && saysReadOnly(b));
        // The picture shown is the writer's, whole.
        const Picture& shown = b.session().flashPicture;
        QVERIFY(shown.pixel(0, 0) != black.pixel(0, 0));
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < std::min(shown.width, 101); ++x)
                QVERIFY(shown.pixel(x, y) == shown.pixel(0, 0));
        // Nothing left to say at the next click.
        s.b.clickItem(k101x80);
        QCOMPARE(s.b.takeMessages(), std::vector<std::string>{});
    }
}

void ReadersWindowTest::itsHistoryIsTheWritersJournal() {
    for (const Writer writer : {Writer::Window, Writer::Command}) {
        Beside s(writer);
        TForm1& b = *s.b.form;
        std::vector<std::string> commands;
        bool shown = false;
        s.b.script->onModal = [&](QDialog& dialog) {
            shown = true;
            const QTreeWidget* list = dynamic_cast<HistoryDialog&>(dialog).list;
            commands.clear();
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                for (int c = 0; c < list->columnCount(); ++c)
                    if (list->topLevelItem(i)->text(c) == "import")
                        commands.push_back("import");
        };
        QVERIFY(b.actions.history->isEnabled());
        b.actions.history->trigger();
        QVERIFY(shown);
        const size_t before = commands.size();
        // The writer's change, read from its journal beside it once the window has seen it come; the window
        // that looks writes nothing.
        const uint64_t seen = b.fileWatch().settles();
        s.writerWritesWhite();
        QTRY_VERIFY_WITH_TIMEOUT(b.fileWatch().settles() > seen, 5000);
        s.b.takeMessages();
        s.remember();
        shown = false;
        b.actions.history->trigger();
        s.b.script->onModal = nullptr;
        QVERIFY(shown);
        QCOMPARE(commands.size(), before + 1);
        QCOMPARE(s.b.takeMessages(), std::vector<std::string>{});
        QVERIFY(looks(b) && saysReadOnly(b));
        QVERIFY(s.nothingWritten());
    }
}

void ReadersWindowTest::aWindowThatLooksTakesTheRightToWriteAtAChangeOnceTheWriterHasGone() {
    Beside s(Writer::Window);
    TForm1& b = *s.b.form;
    takeBlackSource(s.b);
    const std::string white = savePlain(s.b, "white.bmp", Qt::white);
    s.b.answer(white);
    s.b.click(b.Button3);
    s.b.takeMessages();

    // Still held: refused.
    s.b.click(b.Button1);
    QCOMPARE(s.b.takeMessages(), std::vector<std::string>{refusalFor(s.a.path)});

    // The writer lets it go, and a writing command is cut short by a power loss after it let the dump go
    // too: the window that looks shows the dump as the command left it, and still only looks.
    s.a.w.openDemo("other.bin");
    s.remember();
    x35::test::interruptImport(s.a.w.dir, s.a.path, x35::test::Tear::FirstSector);
    s.b.click(b.Button1);
    QCOMPARE(s.b.takeMessages(), std::vector<std::string>{"Another program changed " + x35::quoted(s.a.path) +
                                                          " since it was read here."});
    QVERIFY(looks(b));

    // The next change takes the right to write, with the interrupted change settled as every opening for
    // writing settles it, and writes nothing of its own yet.
    s.b.click(b.Button1);
    const std::vector<std::string> said = s.b.takeMessages();
    QCOMPARE(said.size(), size_t{2});
    QVERIFY2(x35::test::contains(said[0], "interrupted"), said[0].c_str());
    QCOMPARE(said[1], x35::quoted(s.a.path) +
                          " is no longer held for changes by another x35skin: this window can change it now, as "
                          "it is shown afresh. Nothing was written; give the command again.");
    QVERIFY(x35::test::readFile(s.a.path) == s.dump);
    QVERIFY(b.session().dump && !b.session().looking);
    QVERIFY(!saysReadOnly(b));
    QVERIFY(b.ListBox1->item(k101x80)->isSelected());

    // Given again, it goes in, through the journal the first window kept.
    s.b.click(b.Button1);
    QCOMPARE(s.b.takeMessages(), std::vector<std::string>{});
    QVERIFY(!s.nothingWritten());
    QCOMPARE(b.session().flashPicture, b.session().source);
    const std::vector<JournalChange> history = b.session().dump->history();
    QCOMPARE(history.size(), size_t{3}); // the first window's, the one rolled back, this one
    QCOMPARE(history.front().state, RecordState::Committed);
    QCOMPARE(history.front().command, std::string("import"));

    // Now the first window is the one that only looks.
    s.a.w.openFlash(s.a.path);
    QCOMPARE(s.a.w.takeMessages(), std::vector<std::string>{});
    QVERIFY(looks(s.a.f) && saysReadOnly(s.a.f));
}

void ReadersWindowTest::readingCommandsBesideTheWindowChangingInALoopNeverSeeAChangeInPart() {
    for (const size_t readers : {size_t{1}, size_t{2}, size_t{8}}) {
        const std::string name = std::to_string(readers) + " readers";
        Beside s(Writer::Window);
        Window& a = s.a.w;
        TForm1& b = *s.b.form;
        s.b.clickItem(k101x80);
        const std::string pictures[] = {savePlain(a, "white.bmp", Qt::white), savePlain(a, "black.bmp", Qt::black)};

        std::atomic<bool> done{false};
        constexpr int kChangesAtLeast = 4;
        std::atomic<int> waited{0}, reads{0}, changes{0};
        std::mutex m;
        std::vector<std::string> wrong; // what a reader saw or said that it must not
        std::vector<std::thread> reading;
        for (size_t r = 0; r < readers; ++r)
            reading.emplace_back([&, r] {
                // At least a few reads each, and on until the window has changed the dump a few times.
                for (size_t k = 0; k < 3 || (changes < kChangesAtLeast && k < 200); ++k) {
                    const std::string out = s.a.w.dir.file("r" + std::to_string(r) + "-" + std::to_string(k) + ".bmp");
                    const size_t which = (r + k) % 3;
                    const x35::test::CliRun run =
                        which == 0   ? x35::test::runCli({"crc", s.a.path})
                        : which == 1 ? x35::test::runCli({"info", s.a.path})
                                     : x35::test::runCli({"export", s.a.path, "5", out});
                    ++reads;
                    bool right = false;
                    if (run.exitCode == 3 && x35::test::contains(run.err, "locked by another program"))
                        ++waited, right = true; // the bounded wait ran out: said so, read nothing
                    else if (run.exitCode == 0)
                        right = which == 0   ? x35::test::contains(run.out, "The stored CRC matches.")
                                : which == 1 ? x35::test::contains(run.out, "(matches)")
                                             : oneColourOf(out).has_value();
                    if (!right) {
                        const std::lock_guard<std::mutex> lock(m);
                        wrong.push_back(std::to_string(run.exitCode) + " " + run.out + run.err);
                    }
                }
            });
        // The window changes 5_wbmp to white and black in turn (AutoCRC on: the pair with it), and the window
        // that looks saves what it shows each time.
        int refusedChanges = 0;
        std::vector<std::string> said;
        std::thread stopper([&] {
            for (std::thread& t : reading)
                t.join();
            done = true;
        });
        for (size_t k = 0; !done; ++k) {
            const Bytes before = x35::test::readFile(s.a.path);
            importInto(a, pictures[k % 2]);
            for (const std::string& text : a.takeMessages()) {
                if (x35::test::contains(text, "did not finish in time"))
                    ++refusedChanges; // readers held the dump past the change's wait: nothing written
                else
                    said.push_back("writer: " + text);
            }
            changes += x35::test::readFile(s.a.path) != before ? 1 : 0;
            s.b.clickItem(k101x80);
            for (const std::string& text : s.b.takeMessages())
                if (!x35::test::contains(text, "since it was read here."))
                    said.push_back("reader window: " + text);
            const std::string saved = s.b.dir.file("b.bmp");
            s.b.answer(saved);
            s.b.click(b.Button4);
            for (const std::string& text : s.b.takeMessages())
                said.push_back("reader window: " + text);
            if (!oneColourOf(saved))
                said.push_back("reader window: a picture saved in part");
            QVERIFY2(looks(b), name.c_str());
        }
        stopper.join();
        QVERIFY2(wrong.empty(), (name + ": " + (wrong.empty() ? "" : wrong[0])).c_str());
        QVERIFY2(said.empty(), (name + ": " + (said.empty() ? "" : said[0])).c_str());
        QVERIFY2(changes >= kChangesAtLeast, name.c_str());
        QVERIFY2(waited < reads, name.c_str());
        qInfo("%s: %d changes (%d refused after the wait), %d reads (%d after the wait ran out)", name.c_str(),
              changes.load(), refusedChanges, reads.load(), waited.load());
        // After the last change, the dump is whole: its pair fits its pictures.
        QCOMPARE(x35::test::runCli({"crc", s.a.path}).exitCode, 0);
    }
}

void ReadersWindowTest::anotherProgramThatIgnoresTheLocksMeetsTheWindowsProof() {
    Beside s(Writer::Window);
    constexpr off_t kStray = 0x100;
    const Bytes before = x35::test::readFile(s.a.path);
    x35::test::DumpHooks calls(s.a.w.dir.path(), s.a.path);
    bool strayed = false;
    // At the dump's sync, another program writes one byte outside the change through a descriptor of its
    // own, taking no lock.
    calls.beforeSync = [&](int) {
        const int other = ::open(s.a.path.c_str(), O_WRONLY | O_CLOEXEC);
        const uint8_t stray = static_cast<uint8_t>(~before[kStray]);
        if (!strayed && other >= 0)
            strayed = ::pwrite(other, &stray, 1, kStray) == 1;
        if (other >= 0)
            ::close(other);
    };
    s.a.w.answer(savePlain(s.a.w, "white.bmp", Qt::white));
    s.a.w.click(s.a.f.Button3);
    {
        const ScopedFileCalls installed(calls);
        s.a.w.click(s.a.f.Button1);
    }
    QVERIFY(strayed);
    const std::vector<std::string> said = s.a.w.takeMessages();
    QCOMPARE(said.size(), size_t{1});
    for (const std::string& part :
         {std::string("The change was rolled back from the journal"),
          "the bytes changed outside it at " + offsetText(kStray) +
              " (1 byte) were put back as they were: the flash is as it was before it."})
        QVERIFY2(x35::test::contains(said[0], part), said[0].c_str());
    QVERIFY(x35::test::readFile(s.a.path) == before);
    // Nothing mixed for the readers either: the window that looks finds the dump as it had it, and a command
    // finds the pair fitting the pictures.
    s.b.clickItem(k101x80);
    QCOMPARE(s.b.takeMessages(), std::vector<std::string>{});
    QCOMPARE(x35::test::runCli({"crc", s.a.path}).exitCode, 0);
}

QTEST_MAIN(ReadersWindowTest)
#include "readers_window_test.moc"
