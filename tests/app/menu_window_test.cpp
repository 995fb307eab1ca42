// The menu bar over the form: File does what the buttons do, as they are enabled; Edit's undo and redo are
// named after the journal's step; History lists what the command line's history lists; About.
#include "tests/app/window_harness.h"
#include "tests/support/cli_run.h"

#include "app/history_dialog.h"

#include <QHeaderView>
#include <QScrollBar>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

#include <cstdio>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

// Separators come out as "-", so a single list comparison checks wording, order and grouping at
// once: the File menu gives six entries, with "-" just before "&Quit".
QStringList textsOf(const QMenu* menu) {
    QStringList texts;
    for (const QAction* a : menu->actions())
        texts << (a->isSeparator() ? QString("-") : a->text());
    return texts;
}

// A shortcut only fires in the active window, hence the wait before the key is sent. QVERIFY
// returns from this helper alone: if the wait fails the test is marked failed, but the calling
// test runs on.
void pressKey(TForm1& f, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QTest::keyClick(&f, key, modifiers);
}

} // namespace

// Qt Test runs each private slot as a test of its own. Each one builds its own Window, so no
// flash, message or answer carries over from one to the next.
class MenuWindowTest : public QObject {
    Q_OBJECT

private slots:
    void menusHoldTheCommands();
    void fileCommandsAreTheButtonsAndFollowThem();
    void undoAndRedoAreNamedAfterTheirStep();
    void historyListsTheCommandLinesRows();
    void aboutSaysVersionAndLicence();
};

void MenuWindowTest::menusHoldTheCommands() {
    Window w;
    QCOMPARE(textsOf(w.shell->fileMenu),
             (QStringList{"&Open Flash…", "&Read Skin…", "&Save Picture…", "&Export Skin…", "-", "&Quit"}));
    QCOMPARE(textsOf(w.shell->editMenu), (QStringList{"&Undo", "&Redo", "-", "&Edit Picture…", "&History…"}));
    QCOMPARE(textsOf(w.shell->helpMenu), QStringList{"&About x35skin"});
    const TForm1::Actions& a = w.form->actions;
    // value(0) gives an empty key sequence when the action has no shortcut, so the comparison
    // fails instead of reading past the end. For redo the order of its two keys is left open.
    QCOMPARE(a.undo->shortcuts().value(0), QKeySequence(Qt::CTRL | Qt::Key_Z));
    QVERIFY(a.redo->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)));
    QVERIFY(a.redo->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Y)));
    QCOMPARE(a.editPicture->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    // The form keeps its client area; the menu bar is above it.
    QCOMPARE(w.form->size(), QSize(660, 600));
    // The form's top left corner is mapped into the shell's coordinates; the form is clear of the
    // menu bar when that point lies at or below the bar's height.
    QVERIFY(w.form->mapTo(w.shell.get(), QPoint(0, 0)).y() >= w.shell->menuBar()->height());
    // Quit closes the window.
    a.quit->trigger();
    QVERIFY(!w.shell->isVisible());
}

void MenuWindowTest::fileCommandsAreTheButtonsAndFollowThem() {
    Window w;
    TForm1& f = *w.form;
    const TForm1::Actions& a = f.actions;
    // Both lambdas read the live state at each call and list it in the same order (open, read,
    // save, export), so equal vectors mean that each action agrees with its own button.
    const auto states = [&] {
        return std::vector<bool>{a.openFlash->isEnabled(), a.readSkin->isEnabled(),
                                 a.savePicture->isEnabled(), a.exportSkin->isEnabled()};
    };
    const auto buttons = [&] {
        return std::vector<bool>{f.Button7->isEnabled(), f.Button10->isEnabled(), f.Button4->isEnabled(),
                                 f.Button8->isEnabled()};
    };
    QCOMPARE(states(), (std::vector<bool>{true, false, false, false}));
    QCOMPARE(states(), buttons());
    // An unsupported first flash enables nothing; a supported one all four.
    w.openDemo("old.bin", PhoneModel::C3I, 0x15);
    // Whatever the first flash made the window say is taken here, so the check for no messages at
    // the end covers only the later steps.
    w.takeMessages();
    QCOMPARE(states(), buttons());
    w.openDemo();
    QCOMPARE(states(), (std::vector<bool>{true, true, true, true}));
    QCOMPARE(states(), buttons());

    // Each asks its button's dialog, and does what the button does.
    w.clickItem(4);
    // Each answer has to be in place before its trigger, because the dialog is asked while the
    // trigger runs. Export comes before read since both use all.skn: the read needs the file the
    // export has just written.
    const std::string saved = w.dir.file("5.bmp");
    w.answer(saved);
    a.savePicture->trigger();
    const std::string skin = w.dir.file("all.skn");
    w.answer(skin);
    a.exportSkin->trigger();
    w.answer(skin);
    a.readSkin->trigger();
    w.cancel();
    a.openFlash->trigger();
    std::vector<std::string> asked;
    for (const FileDialog& d : w.script->asked)
        asked.push_back(d.name);
    // Only the last four dialogs are compared, in the order of the triggers above, so those asked
    // earlier don't matter.
    QCOMPARE(
        std::vector<std::string>(asked.end() - 4, asked.end()),
        (std::vector<std::string>{"SavePictureDialog1", "SaveSkinDialog", "OpenSkinDialog", "OpenDialog1"}));
    QVERIFY(x35::test::fileExists(saved));
    QCOMPARE(f.Label21->text(), q("Skin Hard ID:C3I"));
    QVERIFY(f.session().flash() == nullptr); // the cancelled "Open Flash" closed the flash
    QVERIFY(w.takeMessages().empty());
    QCOMPARE(states(), buttons());
}

void MenuWindowTest::undoAndRedoAreNamedAfterTheirStep() {
    Window w;
    TForm1& f = *w.form;
    const TForm1::Actions& a = f.actions;
    const std::string path = w.openDemo();
    // Nothing to undo: disabled, and the keys still say so.
    QVERIFY(!a.undo->isEnabled() && !a.redo->isEnabled());
    QCOMPARE(a.undo->text(), QString("&Undo"));
    pressKey(f, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{"There is no change to undo in this flash."});
    pressKey(f, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{"There is no undone change to redo in this flash."});

    // A skin of another flash: every picture it changes.
    const std::string other = x35::test::makeInvertedDemoFlash(w.dir, "inverted.bin");
    // The other flash is opened first, only to export its skin with Button8. Then the flash under
    // test is opened again, Button10 reads that skin and Button5 inserts it, which gives the
    // journal one step to name.
    w.openFlash(other);
    const std::string skin = w.dir.file("inverted.skn");
    w.answer(skin);
    f.Button8->click();
    w.openFlash(path);
    w.answer(skin);
    f.Button10->click();
    f.Button5->click();
    QVERIFY(w.takeMessages().empty());
    QVERIFY(a.undo->isEnabled());
    // The count of pictures between the two ends is left open, so the test doesn't depend on how
    // many the skin changes.
    QVERIFY2(a.undo->text().startsWith("&Undo skin-insert (") && a.undo->text().endsWith(" pictures)"),
             a.undo->text().toUtf8().constData());
    QVERIFY(!a.redo->isEnabled());
    // Taken before the undo as the reference for both directions: the undo must leave other bytes
    // than these, and the redo must bring back exactly these.
    const std::vector<uint8_t> inserted = x35::test::readFile(path);
    w.script->yesNo = {true};
    a.undo->trigger();
    QVERIFY(x35::test::readFile(path) != inserted);
    QVERIFY(a.redo->text().startsWith("&Redo skin-insert ("));
    // The insert was the only step, so once it is undone there is nothing further back and only
    // redo has a step.
    QVERIFY(!a.undo->isEnabled());
    // Ctrl+Y redoes too, after the same question.
    w.script->yesNo = {true};
    pressKey(f, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(x35::test::readFile(path), inserted);
    QVERIFY(x35::test::contains(w.script->questions.back(), "Redo the change to this flash undone last"));

    // A journal another program spoilt offers no step; opening the menu reads it again.
    x35::test::writeText(path + ".x35journal", "spoilt");
    // Emitting the signal by hand runs what opening the menu would run, without a popup that waits
    // for input.
    w.shell->editMenu->aboutToShow();
    QVERIFY(!a.undo->isEnabled() && !a.redo->isEnabled());
    QCOMPARE(a.undo->text(), QString("&Undo"));
}

void MenuWindowTest::historyListsTheCommandLinesRows() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    std::vector<QStringList> rows;
    QString none;
    bool stateInView = false;
    w.script->onModal = [&](QDialog& dialog) {
        auto& history = dynamic_cast<HistoryDialog&>(dialog);
        rows.clear();
        for (int i = 0; i < history.list->topLevelItemCount(); ++i) {
            QStringList row;
            for (int c = 0; c < history.list->columnCount(); ++c)
                row << history.list->topLevelItem(i)->text(c);
            rows.push_back(row);
        }
        if (auto* label = history.findChild<QLabel*>("noChanges"))
            none = label->text();
        // Sized to its columns: the last one ("state") in view, without scrolling across.
        QHeaderView* header = history.list->header();
        const int last = history.list->columnCount() - 1;
        stateInView = header->sectionViewportPosition(last) + header->sectionSizeHint(last) <=
                          history.list->viewport()->width() &&
                      !history.list->horizontalScrollBar()->isVisible();
    };
    f.actions.history->trigger();
    QVERIFY(rows.empty());
    QCOMPARE(none, q("No changes are recorded for " + path + "."));

    x35::test::patchFile(path, kStoredCrcOffset, {0, 0, 0, 0});
    QVERIFY(w.seesOutsideChange(f.Button2));
    f.Button2->click();
    const std::string other = x35::test::makeInvertedDemoFlash(w.dir, "inverted.bin");
    w.openFlash(other);
    const std::string skin = w.dir.file("inverted.skn");
    w.answer(skin);
    f.Button8->click();
    w.openFlash(path);
    w.answer(skin);
    f.Button10->click();
    f.Button5->click();
    w.script->yesNo = {true};
    f.actions.undo->trigger();
    QVERIFY(w.takeMessages().empty());
    f.actions.history->trigger();
    w.script->onModal = nullptr;
    QCOMPARE(rows.size(), size_t{2});
    QVERIFY(stateInView);

    // The command line's list holds the window's rows, cell for cell and line for line, once the window
    // let the dump go (the columns' widths are its own).
    w.openFlash(other);
    const x35::test::CliRun cli = x35::test::runCli({"history", path});
    QVERIFY2(cli.exitCode == 0, cli.err.c_str());
    const auto collapsed = [](const QString& text) { return text.simplified(); };
    QStringList expected{"# time command arguments pictures bytes state"};
    for (const QStringList& r : rows)
        expected << collapsed(r.join(' '));
    QStringList got;
    for (const QString& l : q(cli.out).split('\n', Qt::SkipEmptyParts))
        got << collapsed(l);
    QCOMPARE(got, expected);
    QCOMPARE(rows[0][2], QString("skin-insert"));
    QCOMPARE(rows[0][3], q(skin)); // what the window's user did: the skin inserted
    QCOMPARE(rows[0][6], QString("undone"));
    QCOMPARE(rows[1][2], QString("crc --fix"));
    QCOMPARE(rows[1][3], QString("-"));
}

void MenuWindowTest::aboutSaysVersionAndLicence() {
    Window w;
    w.form->actions.about->trigger();
    const std::vector<std::string> said = w.takeMessages();
    // A failed comparison leaves the test here, so said[0] is not read from an empty list.
    QCOMPARE(said.size(), size_t{1});
    QVERIFY(x35::test::contains(said[0], applicationTitle()));
    QVERIFY(x35::test::contains(said[0], "GPL-3.0-or-later"));
}

QTEST_MAIN(MenuWindowTest)
#include "menu_window_test.moc"
