// The journal in the window: Ctrl+Z and Ctrl+Shift+Z ask, then undo or redo and draw everything from the
// file again; "Open Flash" settles an interrupted change and says so.
#include "tests/app/ready_window.h"
#include "change/flash_pen.h"

#include "flash/crc_pass.h"
#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "tests/support/journal_ranges.h"

#include <QImage>
#include <QRegularExpression>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

class JournalWindowTest : public QObject {
    Q_OBJECT

private slots:
    void undoAndRedoAskThenRedrawFromTheFile();
    void openFlashPutsBackAnInterruptedChangeAndSaysSo();
};

void JournalWindowTest::undoAndRedoAskThenRedrawFromTheFile() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    const auto before = x35::test::readFile(path);
    w.clickItem(k101x80);
    const Picture shownBefore = f.session().flashPicture;
    QImage image(97, 80, QImage::Format_RGB32);
    image.fill(Qt::black);
    image.save(QString::fromStdString(w.dir.file("black.bmp")), "BMP");
    w.answer(w.dir.file("black.bmp"));
    w.click(f.Button3);
    w.click(f.Button1);
    const auto after = x35::test::readFile(path);
    QVERIFY(after != before);
    const Picture shownAfter = f.session().flashPicture;
    QVERIFY(shownAfter != shownBefore);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{});
    // The journal records what the user did: the picture file imported.
    const std::optional<JournalChange> imported = f.session().dump->nextStep(StepDirection::Back);
    QVERIFY(imported.has_value());
    QCOMPARE(imported->arguments, w.dir.file("black.bmp"));

    // No: nothing is written.
    pressShortcut(f, Qt::ControlModifier);
    QCOMPARE(w.script->questions.size(), size_t{1});
    // The change's command and the time it was made.
    const QRegularExpression undoQuestion(R"(^Undo the last change to this flash \(import, \d\d:\d\d\)\?$)");
    QVERIFY(undoQuestion.match(q(w.script->questions[0])).hasMatch());
    QCOMPARE(x35::test::readFile(path), after);

    w.script->yesNo = {true};
    pressShortcut(f, Qt::ControlModifier);
    QCOMPARE(x35::test::readFile(path), before);
    QCOMPARE(f.session().flashPicture, shownBefore);
    QCOMPARE(f.ListBox1->count(), static_cast<int>(f.session().table.size()));
    QCOMPARE(f.ListBox1->currentRow(), k101x80);
    QCOMPARE(f.Label14->text(), q(storedCrcLabel(CheckCrc(*f.session().flash()))));
    QCOMPARE(f.Label13->text(), q(computedCrcLabel(CheckCrc(*f.session().flash()))));

    w.script->yesNo = {true};
    pressShortcut(f, Qt::ControlModifier | Qt::ShiftModifier);
    const QRegularExpression redoQuestion(
        R"(^Redo the change to this flash undone last \(import, \d\d:\d\d\)\?$)");
    QVERIFY(redoQuestion.match(q(w.script->questions.back())).hasMatch());
    QCOMPARE(x35::test::readFile(path), after);
    QCOMPARE(f.session().flashPicture, shownAfter);

    // With its list item no longer selected the view still shows that picture, and follows the file too.
    f.ListBox1->currentItem()->setSelected(false);
    w.script->yesNo = {true};
    pressShortcut(f, Qt::ControlModifier);
    QCOMPARE(x35::test::readFile(path), before);
    QCOMPARE(f.session().flashPicture, shownBefore);
    w.script->yesNo = {true};
    pressShortcut(f, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.session().flashPicture, shownAfter);

    // Nothing left to redo: said, and nothing asked.
    const size_t asked = w.script->questions.size();
    pressShortcut(f, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{"There is no undone change to redo in this flash."});
    QCOMPARE(w.script->questions.size(), asked);

    // An outside change to the dump: the window says so, asks nothing and writes nothing; once it has read
    // the dump again, the undo is made around it and keeps the other program's byte.
    x35::test::patchFile(path, 0x100, {0x42});
    const auto changed = x35::test::readFile(path);
    pressShortcut(f, Qt::ControlModifier);
    const std::vector<std::string> said = w.takeMessages();
    QCOMPARE(said.size(), size_t{1});
    QVERIFY2(x35::test::contains(said[0], "since it was read here"), said[0].c_str());
    QCOMPARE(w.script->questions.size(), asked);
    QCOMPARE(x35::test::readFile(path), changed);
    w.script->yesNo = {true};
    pressShortcut(f, Qt::ControlModifier);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{});
    // The CRC pair is the one the bytes now need.
    auto expected = before;
    expected[0x100] = 0x42;
    auto now = x35::test::readFile(path);
    std::copy_n(now.begin() + static_cast<std::ptrdiff_t>(kStoredCrcOffset), 4,
                expected.begin() + static_cast<std::ptrdiff_t>(kStoredCrcOffset));
    QCOMPARE(now, expected);
    QVERIFY(CheckCrc(*f.session().flash()).matches);
}

void JournalWindowTest::openFlashPutsBackAnInterruptedChangeAndSaysSo() {
    Window w;
    const std::string path = x35::test::makeDemoFlash(w.dir);
    const auto before = x35::test::readFile(path);
    {
        FullFlash flash(path);
        const std::vector<JournalRange> ranges = x35::test::pictureRanges(flash, {0, 1, 2}, 0x39);
        JournalPeer::begin(flash, "skin-insert", ranges);
        FlashPen::write(flash, ranges[0].offset, ranges[0].bytes); // and then the power went
    }
    w.openFlash(path);
    const std::vector<std::string> messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY(x35::test::contains(messages[0], "The last change to this flash (skin-insert, "));
    QVERIFY(x35::test::contains(messages[0], "was interrupted; the flash was put back as it was before it."));
    QCOMPARE(x35::test::readFile(path), before);
    QCOMPARE(w.form->ListBox1->count(), static_cast<int>(w.form->session().table.size()));
}

QTEST_MAIN(JournalWindowTest)
#include "journal_window_test.moc"
