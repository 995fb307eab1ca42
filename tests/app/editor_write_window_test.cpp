// "Write to Flash" of the picture editor: one journaled change named "edit" that is the command line's
// import of the editor's own "Save As", undone whole from the menu; a write that is refused writes nothing.
#include "tests/app/editor_support.h"
#include "tests/support/cli_run.h"

#include "app/history_dialog.h"
#include "change/journal.h"
#include "flash/crc_pass.h"

#include <QAction>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

// The rows of the window's History…, column by column.
std::vector<std::vector<std::string>> historyRows(EditorReady& r) {
    std::vector<std::vector<std::string>> rows;
    r.w.script->onModal = [&](QDialog& dialog) {
        const QTreeWidget* list = dynamic_cast<HistoryDialog&>(dialog).list;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            std::vector<std::string> row;
            for (int c = 0; c < list->columnCount(); ++c)
                row.push_back(list->topLevelItem(i)->text(c).toStdString());
            rows.push_back(row);
        }
    };
    r.f.actions.history->trigger();
    r.w.script->onModal = nullptr;
    return rows;
}

// Where two dumps differ, as [first, last] byte ranges.
std::vector<std::pair<size_t, size_t>> differences(const std::vector<uint8_t>& a,
                                                   const std::vector<uint8_t>& b) {
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            if (!ranges.empty() && ranges.back().second + 1 == i)
                ranges.back().second = i;
            else
                ranges.emplace_back(i, i);
        }
    return ranges;
}

} // namespace

class EditorWriteWindowTest : public QObject {
    Q_OBJECT

private slots:
    void writeIsTheImportOfItsSaveAsAndUndoesWhole();
    void refusedWriteLeavesTheDumpAndSaysWhy();
    void saveAsNeverWritesOverTheDump();
    void anotherProgramsChangeOfThePictureIsNeverWrittenOver();
    void aLostFlashLeavesOnlySaveAsThroughTheOutputRule();
    void aRefusedUndoRebuildsTheEditMenu();
};

void EditorWriteWindowTest::writeIsTheImportOfItsSaveAsAndUndoesWhole() {
    EditorReady r;
    const std::vector<uint8_t> before = x35::test::readFile(r.path);
    const std::string copy = r.w.dir.file("copy.bin"), copyPng = r.w.dir.file("copy-png.bin");
    std::filesystem::copy_file(r.path, copy);
    std::filesystem::copy_file(r.path, copyPng);
    const size_t changesBefore = historyRows(r).size();
    const std::string bmp = r.w.dir.file("edit.bmp"), png = r.w.dir.file("edit.png");
    EditedPicture edited;
    r.edit([&](PictureEditor& e) {
        drag(e.canvas, Qt::LeftButton, {0, 4}, {8, 4});
        e.invert->trigger();
        edited = e.picture();
        r.w.answer(bmp);
        e.saveButton->click();
        r.w.answer(png);
        e.saveButton->click();
        QVERIFY(e.hasUnwrittenEdits());
        e.writeButton->click();
        QVERIFY(!e.hasUnwrittenEdits());
        QVERIFY(!e.writeButton->isEnabled());
        e.closeButton->click();
        QVERIFY(!e.isVisible());
    });
    QVERIFY(r.w.takeMessages().empty());
    QVERIFY(r.w.script->chooseTexts.empty());
    const std::vector<uint8_t> after = x35::test::readFile(r.path);

    // Only the picture's bytes and the CRC pair.
    const std::vector<std::pair<size_t, size_t>> changed = differences(before, after);
    QVERIFY(!changed.empty());
    for (const auto& [first, last] : changed) {
        const bool inPicture =
            first >= r.entry.FileOffset() && last < r.entry.FileOffset() + r.entry.PackedSize();
        const bool inCrc = first >= kStoredCrcOffset && last < kStoredCrcOffset + 4;
        QVERIFY(inPicture || inCrc);
    }
    QVERIFY(CheckCrc(*r.f.session().flash()).matches);
    // The command line's import of the editor's Save As, BMP or PNG, writes the very same dump.
    for (const auto& [dump, file] : {std::pair{copy, bmp}, std::pair{copyPng, png}}) {
        const x35::test::CliRun run = x35::test::runCli({"import", dump, "3", file});
        QVERIFY2(run.exitCode == 0, run.err.c_str());
        QVERIFY2(x35::test::readFile(dump) == after, file.c_str());
    }
    // The window shows what the flash now holds.
    QCOMPARE(r.f.session().flashPicture, edited.pixels);

    // One change in the journal, named after the editor and its picture.
    const auto rows = historyRows(r);
    QCOMPARE(rows.size(), changesBefore + 1);
    QCOMPARE(rows.front()[2], std::string("edit"));
    QCOMPARE(rows.front()[3], std::string("-")); // no file behind the editor's change
    QCOMPARE(rows.front()[4], std::string("3_wbmp"));
    QCOMPARE(rows.front()[6], std::string(""));

    // Undo from the menu takes the whole edit back, the CRC pair with it.
    QVERIFY(r.f.actions.undo->isEnabled());
    QCOMPARE(r.f.actions.undo->text(), QString("&Undo edit of 3_wbmp"));
    r.w.script->yesNo = {true};
    r.f.actions.undo->trigger();
    QCOMPARE(x35::test::readFile(r.path), before);
    QCOMPARE(rowsOf(EditedPicture{r.f.session().flashPicture, 9}), kStart);
    QCOMPARE(r.f.actions.redo->text(), QString("&Redo edit of 3_wbmp"));
    QCOMPARE(historyRows(r).front()[6], std::string("undone"));
}

void EditorWriteWindowTest::refusedWriteLeavesTheDumpAndSaysWhy() {
    EditorReady r;
    const std::string journal = r.path + ".x35journal";
    r.edit([&](PictureEditor& e) {
        click(e.canvas, Qt::LeftButton, {4, 4});
        // Another program spoils the CRC block table: said first; reading the dump again finds the damage.
        x35::test::patchFile(r.path, kCrcTableOffset, {0x01, 0, 0, 0, 0x10, 0, 0, 0});
        const std::vector<uint8_t> damaged = x35::test::readFile(r.path);
        e.writeButton->click();
        std::vector<std::string> said = r.w.takeMessages();
        QCOMPARE(said.size(), size_t{2});
        QVERIFY2(x35::test::contains(said[0], "since it was read here"), said[0].c_str());
        QVERIFY2(x35::test::contains(said[1], "CRC block table is damaged"), said[1].c_str());
        QVERIFY(x35::test::readFile(r.path) == damaged);
        // The write itself finds the table damaged and writes nothing, not even the CRC pair.
        e.writeButton->click();
        said = r.w.takeMessages();
        QCOMPARE(said.size(), size_t{1});
        QVERIFY2(x35::test::contains(said[0], "CRC block table is damaged"), said[0].c_str());
        QVERIFY(x35::test::readFile(r.path) == damaged);
        QVERIFY(e.hasUnwrittenEdits());

        // A journal that cannot be trusted: nothing is written either, and the reason is said.
        x35::test::patchFile(
            r.path, kCrcTableOffset,
            std::vector<uint8_t>(damaged.begin() + kCrcTableOffset, damaged.begin() + kCrcTableOffset + 8));
        r.f.CheckBox1->setChecked(false);
        x35::test::writeText(journal, "not a journal at all");
        const std::vector<uint8_t> now = x35::test::readFile(r.path);
        e.writeButton->click();
        said = r.w.takeMessages();
        QVERIFY(!said.empty());
        QVERIFY2(x35::test::contains(said.back(), "is not an x35skin journal"), said.back().c_str());
        QVERIFY2(x35::test::contains(said.back(), "wrote nothing"), said.back().c_str());
        QVERIFY(x35::test::readFile(r.path) == now);
        QVERIFY(e.hasUnwrittenEdits());
        e.hide();
    });
}

void EditorWriteWindowTest::saveAsNeverWritesOverTheDump() {
    EditorReady r;
    const std::vector<uint8_t> dump = x35::test::readFile(r.path);
    r.edit([&](PictureEditor& e) {
        click(e.canvas, Qt::LeftButton, {4, 4});
        r.w.answer(r.path);
        e.saveButton->click();
        e.hide();
    });
    QCOMPARE(r.w.takeMessages(),
             std::vector<std::string>{r.path + " is the flash being worked on; choose another file"});
    QCOMPARE(x35::test::readFile(r.path), dump);
}

// Another program writes its own 3_wbmp while the editor is open: no click writes over it, however often;
// the user reads it afresh (the edits lost) or keeps editing.
void EditorWriteWindowTest::anotherProgramsChangeOfThePictureIsNeverWrittenOver() {
    EditorReady r;
    r.edit([&](PictureEditor& e) {
        click(e.canvas, Qt::LeftButton, {4, 4});
        x35::test::patchFile(r.path, r.entry.FileOffset(), std::vector<uint8_t>(r.entry.PackedSize(), 0xFF));
        const std::vector<uint8_t> theirs = x35::test::readFile(r.path);
        for (int clicks = 1; clicks <= 2; ++clicks) {
            e.writeButton->click(); // the box closed: keep editing
            QCOMPARE(r.w.script->chooseTexts.size(), size_t(clicks));
            QVERIFY2(x35::test::contains(r.w.script->chooseTexts.back(),
                                         "Another program changed 3_wbmp in the flash since the editor read it; "
                                         "nothing was written."),
                     r.w.script->chooseTexts.back().c_str());
            QVERIFY(x35::test::readFile(r.path) == theirs);
            QVERIFY(e.hasUnwrittenEdits());
        }
        r.w.takeMessages();
        // Read afresh: the editor shows the other program's picture, with nothing to write.
        r.w.script->choices = {0};
        e.writeButton->click();
        QVERIFY(x35::test::readFile(r.path) == theirs);
        QVERIFY(!e.hasUnwrittenEdits());
        QCOMPARE(rowsOf(e.picture()), std::vector<std::string>(5, "#########"));
        // An edit of it is written as usual.
        e.invert->trigger();
        e.writeButton->click();
        QVERIFY(!e.hasUnwrittenEdits());
        QVERIFY(x35::test::readFile(r.path) != theirs);
        QCOMPARE(r.w.script->chooseTexts.size(), size_t{3});
        // Nothing more is said: the other program's change is a row of the journal's history, which goes on.
        QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
        WriteSession& dump = *r.f.session().dump;
        const std::vector<JournalChange> history = dump.history();
        QVERIFY(std::any_of(history.begin(), history.end(),
                            [](const JournalChange& c) { return c.state == RecordState::Outside; }));
    });
    QCOMPARE(rowsOf(EditedPicture{r.f.session().flashPicture, 9}), std::vector<std::string>(5, "........."));
}

// The dump cut short under the window: the editor says the window has no flash, offers no write, and its
// "Save As…" still never replaces the dump it had or a journal.
void EditorWriteWindowTest::aLostFlashLeavesOnlySaveAsThroughTheOutputRule() {
    EditorReady r;
    r.edit([&](PictureEditor& e) {
        click(e.canvas, Qt::LeftButton, {4, 4});
        const std::string journal = r.path + ".x35journal";
        const std::vector<uint8_t> journalBytes =
            x35::test::fileExists(journal) ? x35::test::readFile(journal) : std::vector<uint8_t>{};
        std::filesystem::resize_file(r.path, 1000);
        const std::vector<uint8_t> cut = x35::test::readFile(r.path);
        e.writeButton->click();
        std::vector<std::string> said = r.w.takeMessages();
        QVERIFY(!said.empty());
        QVERIFY2(x35::test::contains(said.back(), "The window has no flash open any more"), said.back().c_str());
        QVERIFY(r.f.session().dump == nullptr);
        QVERIFY(!e.writeButton->isEnabled());
        e.writeButton->click();
        QVERIFY(r.w.takeMessages().empty());

        r.w.answer(r.path);
        e.saveButton->click();
        r.w.answer(journal);
        e.saveButton->click();
        said = r.w.takeMessages();
        QCOMPARE(said.size(), size_t{2});
        QVERIFY2(x35::test::contains(said[0], "choose another file"), said[0].c_str());
        QVERIFY2(x35::test::contains(said[1], "journal") && x35::test::contains(said[1], "choose another file"),
                 said[1].c_str());
        QVERIFY(x35::test::readFile(r.path) == cut);
        QVERIFY((x35::test::fileExists(journal) ? x35::test::readFile(journal) : std::vector<uint8_t>{}) ==
                journalBytes);
        const std::string saved = r.w.dir.file("saved.bmp");
        r.w.answer(saved);
        e.saveButton->click();
        QVERIFY(r.w.takeMessages().empty());
        QVERIFY(x35::test::fileExists(saved));
        e.hide();
    });
}

// Another program writes over the journal after an edit: the menu's Undo is refused with the reason, and the
// menu then no longer offers the step it named.
void EditorWriteWindowTest::aRefusedUndoRebuildsTheEditMenu() {
    EditorReady r;
    r.edit([&](PictureEditor& e) {
        click(e.canvas, Qt::LeftButton, {4, 4});
        e.writeButton->click();
        e.hide();
    });
    QCOMPARE(r.f.actions.undo->text(), QString("&Undo edit of 3_wbmp"));
    x35::test::writeText(r.path + ".x35journal", "not a journal at all");
    const std::vector<uint8_t> dump = x35::test::readFile(r.path);
    r.w.script->yesNo = {true};
    r.f.actions.undo->trigger();
    const std::vector<std::string> said = r.w.takeMessages();
    QVERIFY(!said.empty());
    QVERIFY2(x35::test::contains(said.back(), "is not an x35skin journal"), said.back().c_str());
    QVERIFY(x35::test::readFile(r.path) == dump);
    QCOMPARE(r.f.actions.undo->text(), QString("&Undo"));
    QVERIFY(!r.f.actions.undo->isEnabled());
}

QTEST_MAIN(EditorWriteWindowTest)
#include "editor_write_window_test.moc"
