// The form, its start state, "Open Flash", "CRC Correct" and what every command does with no flash open.
#include "tests/app/window_harness.h"

#include "flash/crc_pass.h"

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

// Qt widgets share no common text property, so the cast tries buttons (check boxes included), then
// labels, then group boxes, and reads the caption with that class's own getter.
QString captionOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    // A widget of another class, such as the list or the progress bar, gives a null QString. It
    // compares equal to the empty caption the table holds for it.
    return {};
}

// The controls whose enabled state hangs on an opened flash. Button7 and CheckBox1 are left out
// because they are enabled from the start, so a loop over this list can expect one state for all
// of it.
std::vector<QWidget*> commandControls(TForm1& f) {
    return {f.Button1, f.Button2, f.Button3, f.Button4, f.Button5, f.Button8, f.Button10, f.ListBox1};
}

// Reads the pair from the file on disk, not from the window's session, so a test sees what was
// really written. Each half is stored low byte first: the bytes 00 00 AB 00 give {0x0000, 0x00AB}.
// The file must reach at least four bytes past kStoredCrcOffset, as the indexing checks nothing.
FlashCrc storedCrc(const std::string& path) {
    const auto bytes = x35::test::readFile(path);
    return {static_cast<uint16_t>(bytes[kStoredCrcOffset] | bytes[kStoredCrcOffset + 1] << 8),
            static_cast<uint16_t>(bytes[kStoredCrcOffset + 2] | bytes[kStoredCrcOffset + 3] << 8)};
}

// Overwrites the stored pair directly in the file, past the window. Done before the file is
// opened, the window simply finds this pair; done while it is open, it counts as a change by
// another program, and the next command only reports it (see seesOutsideChange). storedCrc reads
// the result back as {0x0000, 0x00AB}.
void makeStale(const std::string& path) {
    x35::test::patchFile(path, kStoredCrcOffset, {0x00, 0x00, 0xAB, 0x00});
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void everyControlSitsWhereTheFormPutsIt_data();
    void everyControlSitsWhereTheFormPutsIt();
    void startsWithOnlyOpenFlashAndAutoCrc();
    void tabOrderFollowsThePanels();
    void versionByteDecidesWhatOpenFlashEnables_data();
    void versionByteDecidesWhatOpenFlashEnables();
    void unsupportedFileAfterSupportedOneOnlyTakesCrcCorrectAndList();
    void cancelWhileOpenLeavesNoFlashAndCommandsTouchNothing();
    void failedOpenTakesNothingFromTheFile();
    void crcCorrectFollowsTheVersionGate();
    void damagedCrcTableIsShownAndWindowStaysUsable();
    void noCommandRunsWhileAnotherShowsAMessage();
    void realDialogsCarryTheFormsSettings();
    void labelsWordTheFactsAsTheFormDid();
};

void WindowTest::everyControlSitsWhereTheFormPutsIt_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QRect>("geometry"); // width 0: a label that sizes itself to its text
    QTest::addColumn<QString>("caption");
    // Plain C strings keep the table short; they become QStrings only when the rows are added
    // below.
    struct Row {
        const char *name, *panel;
        QRect geometry;
        const char* caption;
    };
    const Row rows[] = {
        {"GroupBox6", "Form1", {8, 0, 585, 73}, ""},
        {"GroupBox3", "Form1", {8, 72, 585, 257}, ""},
        {"GroupBox4", "Form1", {8, 336, 585, 49}, ""},
        {"GroupBox2", "Form1", {8, 392, 265, 177}, " Skins "},
        {"GroupBox1", "Form1", {280, 392, 313, 177}, " Flash Info "},
        {"Button7", "GroupBox4", {14, 16, 75, 25}, "Open Flash"},
        {"Button2", "GroupBox4", {96, 16, 73, 25}, "CRC Correct"},
        {"CheckBox1", "GroupBox4", {176, 20, 81, 17}, "AutoCRC"},
        {"Button10", "GroupBox2", {8, 24, 81, 25}, "Read Skin"},
        {"Button5", "GroupBox2", {8, 56, 81, 25}, "Insert To Flash"},
        {"Image1", "GroupBox3", {32, 32, 104, 80}, ""},
        {"Button1", "GroupBox3", {144, 48, 25, 25}, "->"},
        {"Button3", "GroupBox3", {104, 120, 49, 25}, "Open"},
        {"ListBox1", "GroupBox3", {184, 32, 209, 209}, ""},
        {"Image2", "GroupBox3", {449, 32, 104, 80}, ""},
        {"Button4", "GroupBox3", {432, 128, 49, 25}, "Save"},
        {"Button8", "GroupBox3", {496, 128, 59, 25}, "ExToSkin"},
        {"ProgressBar1", "Form1", {8, 576, 585, 16}, ""},
        {"Label9", "GroupBox1", {12, 20, 0, 0}, "Phone flash version:"},
        {"Label16", "GroupBox1", {12, 40, 0, 0}, "Phone Hard ID: "},
        {"Label13", "GroupBox1", {12, 64, 0, 0}, "CRC In Flash: "},
        {"Label14", "GroupBox1", {12, 88, 0, 0}, "Real CRC: "},
        {"Label19", "GroupBox2", {104, 24, 0, 0}, "Skin Name: "},
        {"Label20", "GroupBox2", {104, 40, 0, 0}, "Skin Flash ID:"},
        {"Label21", "GroupBox2", {104, 56, 0, 0}, "Skin Hard ID:"},
        {"Label22", "GroupBox2", {104, 72, 0, 0}, "Skin Soft Version:"},
        {"Label1", "GroupBox3", {64, 16, 0, 0}, "From File:"},
        {"Label3", "GroupBox3", {24, 168, 0, 0}, "Размер:"},
        {"Label4", "GroupBox3", {24, 192, 0, 0}, "Ширина:"},
        {"Label5", "GroupBox3", {24, 216, 0, 0}, "Высота:"},
        {"Label2", "GroupBox3", {480, 16, 0, 0}, "Original:"},
        {"Label6", "GroupBox3", {440, 168, 0, 0}, "Размер:"},
        {"Label10", "GroupBox3", {440, 184, 0, 0}, "Номер:"},
        {"Label7", "GroupBox3", {440, 200, 0, 0}, "Ширина:"},
        {"Label8", "GroupBox3", {440, 216, 0, 0}, "Высота:"},
        {"Label12", "GroupBox3", {440, 232, 0, 0}, "Размер: "},
        {"HeaderModels", "GroupBox6", {152, 24, 0, 0}, "C3i and S35 Supported"},
        {"HeaderSkins", "GroupBox6", {152, 40, 0, 0}, "Skin Export/Import :)"},
        {"Strip", "Form1", {608, -8, 49, 585}, ""},
    };
    // The control's name doubles as the row's tag, so a failure names the control and a single one
    // can be run alone. The captions go through q() because some are Cyrillic and must be decoded
    // as UTF-8.
    for (const Row& r : rows)
        QTest::newRow(r.name) << QString(r.name) << QString(r.panel) << r.geometry << q(r.caption);
}

// Finds each control by its object name, so renaming a control breaks its row even when nothing
// moved. The parent is compared first because the geometry is relative to it: {14, 16, 75, 25} for
// Button7 means a place inside GroupBox4, not in the form.
void WindowTest::everyControlSitsWhereTheFormPutsIt() {
    QFETCH(QString, name);
    QFETCH(QString, panel);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    Window w;
    auto* control = w.form->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), panel);
    // A label's size depends on the font at hand, so only its top left corner is fixed. Label9,
    // for instance, must sit at (12, 20) with some width above zero, whatever that width is.
    if (geometry.width() == 0) {
        QCOMPARE(control->pos(), geometry.topLeft());
        QVERIFY(control->width() > 0);
    } else {
        QCOMPARE(control->geometry(), geometry);
    }
    QCOMPARE(captionOf(control), caption);
    // A QFont set in points reports a pixel size of -1, and one set in pixels a point size of -1,
    // so either way of setting the font has to be accepted. At 96 dots per inch 8 points come to
    // about 11 pixels.
    QCOMPARE(control->font().pixelSize() == 11 || control->font().pointSize() == 8, true);
}

// No flash is opened here, so every value is what the constructor leaves. The later tests build on
// it, for instance when they expect a label to still hold its first caption.
void WindowTest::startsWithOnlyOpenFlashAndAutoCrc() {
    Window w;
    TForm1& f = *w.form;
    QCOMPARE(f.size(), QSize(660, 600));
    QCOMPARE(f.minimumSize(), f.maximumSize()); // the user cannot resize it
    QCOMPARE(f.windowTitle(), q(applicationTitle()));
    QVERIFY(f.windowTitle().startsWith("x35skin"));
    QCOMPARE(f.palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(f.Button7->isEnabled());
    QVERIFY(f.CheckBox1->isEnabled());
    QVERIFY(f.CheckBox1->isChecked());
    for (QWidget* c : commandControls(f))
        QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
    QCOMPARE(f.ProgressBar1->minimum(), 0);
    QCOMPARE(f.ProgressBar1->maximum(), 100);
    QCOMPARE(f.ProgressBar1->value(), 0);
    QCOMPARE(f.ListBox1->count(), 0);
    // Disabled controls do not respond to the user.
    w.click(f.Button8);
    // No answer is scripted, so a command that did run and ask for a file would leave a trace
    // twice: the dialog in asked and an "unscripted dialog" entry in messages. Both must stay
    // empty.
    w.click(f.Button10);
    QVERIFY(w.script->asked.empty());
    QVERIFY(w.script->messages.empty());
    // The dialogs as the commands will show them.
    QCOMPARE(q(f.OpenDialog1.filter), q("*.bin|*.bin"));
    QCOMPARE(q(f.OpenPictureDialog1.filter), q("Bitmaps (*.bmp)|*.bmp"));
    QVERIFY(f.OpenPictureDialog1.preview && f.SavePictureDialog1.preview);
    QCOMPARE(q(f.SaveSkinDialog.filter), q("Siemens Skin File|*.skn"));
    QCOMPARE(q(f.OpenSkinDialog.defaultExt), q("*.skn"));
    // The form keeps its filters as "description|pattern", while Qt wants "description (pattern)".
    // "*.bin|*.bin" therefore becomes "*.bin (*.bin)", but "Bitmaps (*.bmp)|*.bmp" already names
    // its pattern and must not get it a second time.
    QCOMPARE(q(qtNameFilters(f.OpenDialog1.filter)), q("*.bin (*.bin)"));
    QCOMPARE(q(qtNameFilters(f.OpenPictureDialog1.filter)), q("Bitmaps (*.bmp)"));
    QCOMPARE(q(qtNameFilters(f.OpenSkinDialog.filter)), q("Siemens Skin File (*.skn)"));
    QCOMPARE(q(qtDefaultSuffix(f.SavePictureDialog1.defaultExt)), q("bmp"));
}

void WindowTest::tabOrderFollowsThePanels() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo(); // every control enabled, the list too
    // The form's reading order: top to bottom, left to right within each panel, and round again.
    const std::vector<QWidget*> expected = {f.Button3, f.Button1, f.ListBox1, f.Button4, f.Button8, f.Button7,
                                            f.Button2, f.CheckBox1, f.Button10, f.Button5, f.Button3};
    for (size_t i = 0; i + 1 < expected.size(); ++i) {
        QWidget* next = expected[i]->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus) || !f.isAncestorOf(next) || !next->isEnabled())
            next = next->nextInFocusChain();
        QCOMPARE(next->objectName(), expected[i + 1]->objectName());
    }
    // The two views have names a screen reader says.
    for (QWidget* view : {static_cast<QWidget*>(f.Image1), static_cast<QWidget*>(f.Image2)})
        QVERIFY(!QAccessible::queryAccessibleInterface(view)->text(QAccessible::Name).isEmpty());
}

// The versions sit on both sides of two limits: 0x15 is refused and 0x16 accepted, 0x1F gets no
// CRC pass and 0x20 does. 0xFF is the top of the byte. The window shows the byte as two capital
// hex digits without a prefix. The model travels as an int and is cast back in the test.
void WindowTest::versionByteDecidesWhatOpenFlashEnables_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<bool>("crcPass");
    QTest::addColumn<QString>("versionText");
    QTest::newRow("15") << int(PhoneModel::C3I) << 0x15 << false << false << q("Версия прошивки: 15");
    QTest::newRow("16") << int(PhoneModel::C3I) << 0x16 << true << false << q("Версия прошивки: 16");
    QTest::newRow("1F S35") << int(PhoneModel::S35) << 0x1F << true << false << q("Версия прошивки: 1F");
    QTest::newRow("20") << int(PhoneModel::C3I) << 0x20 << true << true << q("Версия прошивки: 20");
    QTest::newRow("FF S35") << int(PhoneModel::S35) << 0xFF << true << true << q("Версия прошивки: FF");
}

void WindowTest::versionByteDecidesWhatOpenFlashEnables() {
    QFETCH(int, model);
    QFETCH(int, version);
    QFETCH(bool, supported);
    QFETCH(bool, crcPass);
    QFETCH(QString, versionText);
    Window w;
    TForm1& f = *w.form;
    const auto phone = static_cast<PhoneModel>(model);
    const std::string path =
        x35::test::makeDemoFlash(w.dir, "flash.bin", phone, static_cast<uint8_t>(version));
    makeStale(path);
    w.openFlash(path);

    QCOMPARE(f.Label9->text(), versionText);
    QCOMPARE(f.Label16->text(), phone == PhoneModel::C3I ? q("Тип телефона: Siemens C3I (cm35)")
                                                         : q("Тип телефона: Siemens S35 (s35)"));
    QCOMPARE(w.takeMessages(),
             supported ? std::vector<std::string>{} : std::vector<std::string>{kUnsupportedVersionMessage});
    for (QWidget* c : commandControls(f))
        QVERIFY2(c->isEnabled() == supported, qPrintable(c->objectName()));
    QCOMPARE(f.ListBox1->count(), supported ? (phone == PhoneModel::C3I ? 513 : 564) : 0);
    if (supported) {
        QCOMPARE(f.ListBox1->item(0)->text(), q("1_wbmp"));
        QCOMPARE(f.ListBox1->item(512)->text(), q("513_wbmp"));
    }
    if (crcPass) {
        // The stale pair is corrected at once, AutoCRC or not, and both labels show the new pair.
        const CrcResult check = CheckCrc(*f.session().flash());
        QVERIFY(check.matches);
        QCOMPARE(storedCrc(path), check.computed);
        QCOMPARE(f.Label13->text(), q(computedCrcLabel(check)));
        QCOMPARE(f.Label14->text(), q(storedCrcLabel(check)));
    } else {
        QCOMPARE(storedCrc(path), (FlashCrc{0x0000, 0x00AB}));
        QCOMPARE(f.Label13->text(), q("CRC In Flash: "));
        QCOMPARE(f.Label14->text(), q("Real CRC: "));
    }
}

// Opened first, an unsupported file leaves every command disabled. Opened after a supported one,
// it disables only Button2 and empties the list; the other controls keep the state the earlier
// file gave them. The order of the two openDemo calls is therefore the point of the test.
void WindowTest::unsupportedFileAfterSupportedOneOnlyTakesCrcCorrectAndList() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo("good.bin");
    const QString crcLabel = f.Label13->text();
    w.openDemo("old.bin", PhoneModel::S35, 0x10);
    // Messages pile up until taken, so this also shows that opening good.bin said nothing.
    QCOMPARE(w.takeMessages(), std::vector<std::string>{kUnsupportedVersionMessage});
    QVERIFY(!f.Button2->isEnabled());
    QCOMPARE(f.ListBox1->count(), 0);
    // The list mixes pointers to different widget classes, from which the compiler cannot deduce
    // one element type, so it is spelled out.
    for (QWidget* c : std::initializer_list<QWidget*>{f.Button1, f.Button3, f.Button4, f.Button5, f.Button8,
                                                      f.Button10, f.ListBox1})
        QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
    QCOMPARE(f.Label9->text(), q("Версия прошивки: 10"));
    QCOMPARE(f.Label16->text(), q("Тип телефона: Siemens S35 (s35)"));
    QCOMPARE(f.Label13->text(), crcLabel); // no pass ran on the old file
    QVERIFY(f.session().flash());          // the unsupported file is open all the same
}

void WindowTest::cancelWhileOpenLeavesNoFlashAndCommandsTouchNothing() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    // Selects an entry, so that the commands clicked later are not idle merely because nothing was
    // ever chosen.
    w.clickItem(4);
    const uint64_t before = x35::test::fileHash(path);
    // Queues an empty answer, which the next file dialog returns as the user's cancel. The flash
    // that was open is closed by it, yet the labels keep describing it.
    w.cancel();
    w.click(f.Button7);
    QVERIFY(!f.session().flash());
    QCOMPARE(f.ListBox1->count(), 0);
    QVERIFY(!f.Button2->isEnabled());
    QCOMPARE(f.Label9->text(), q("Версия прошивки: 24"));
    QCOMPARE(f.Label16->text(), q("Тип телефона: Siemens C3I (cm35)"));

    // The commands stay enabled but touch nothing, and say what they need; Read Skin needs no flash.
    w.takeMessages();
    // The script has no answers left, and none is needed: each of the four commands must stop at
    // its message before it asks for a file, which the count of dialogs below confirms.
    w.click(f.Button8);
    w.click(f.Button5);
    w.click(f.Button1);
    w.click(f.Button4);
    QCOMPARE(w.takeMessages(),
             (std::vector<std::string>{"Open a full flash first.", "Open a full flash first.",
                                       "Open a full flash first.", "Open a full flash first."}));
    QCOMPARE(w.script->asked.size(), size_t{2}); // the two "Open Flash" dialogs, nothing since
    // The hash was taken before the cancel, so it covers the four commands and the closing of the
    // file as well.
    QCOMPARE(x35::test::fileHash(path), before);
    // The file was really let go: it opens again.
    w.openFlash(path);
    QVERIFY(f.session().flash());
    QCOMPARE(f.ListBox1->count(), 513);
}

// Three kinds of failure in one window: a file that does not exist, one that is too short, and one
// of another format. A good file is opened between the second and the third, so the last failure
// also has to close a flash that was open.
void WindowTest::failedOpenTakesNothingFromTheFile() {
    Window w;
    TForm1& f = *w.form;
    const std::string missing = w.dir.file("missing.bin");
    w.openFlash(missing);
    const auto messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY(q(messages[0]).contains("missing.bin"));
    QVERIFY(!f.session().flash());
    QCOMPARE(f.Label9->text(), q("Phone flash version:"));
    QVERIFY(!f.Button2->isEnabled());
    QVERIFY(!f.Button8->isEnabled());

    // Every byte is 0x24, a version the window supports, so wherever it looked for the version it
    // would find a good one. The unchanged caption thus shows that nothing was taken from the file
    // before it was refused.
    x35::test::writeFile(w.dir.file("short.bin"), std::vector<uint8_t>(0x1000, 0x24));
    w.openFlash(w.dir.file("short.bin"));
    QCOMPARE(w.takeMessages().size(), size_t{1});
    QCOMPARE(f.Label9->text(), q("Phone flash version:"));
    // The window is still usable.
    w.openDemo();
    QCOMPARE(f.ListBox1->count(), 513);

    // A picture picked by mistake is named for what it is, and leaves no flash open.
    std::vector<uint8_t> png(0x80000, 0x24);
    // These eight bytes are the PNG signature. The rest of the file stays 0x24, so it is the
    // signature that gives the picture away.
    const std::vector<uint8_t> mark{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(mark.begin(), mark.end(), png.begin());
    const std::string photo = w.dir.file("photo.png");
    x35::test::writeFile(photo, png);
    w.openFlash(photo);
    const auto refused = w.takeMessages();
    QCOMPARE(refused.size(), size_t{1});
    QCOMPARE(q(refused[0]), q(photo + " is a PNG image, not a full flash"));
    QVERIFY(!f.session().flash());
    QCOMPARE(f.ListBox1->count(), 0);
    // A refused file must keep its bytes, so it is compared whole with what was written.
    QCOMPARE(x35::test::readFile(photo), png);
}

// The first half takes a version below the CRC limit, the second one above it. Version 0x1F is
// still supported, so Button2 is enabled and the click reaches the command, which must leave the
// file and the label as they are.
void WindowTest::crcCorrectFollowsTheVersionGate() {
    Window w;
    TForm1& f = *w.form;
    const std::string old = x35::test::makeDemoFlash(w.dir, "old.bin", PhoneModel::C3I, 0x1F);
    makeStale(old);
    w.openFlash(old);
    const uint64_t before = x35::test::fileHash(old);
    w.click(f.Button2);
    QCOMPARE(x35::test::fileHash(old), before);
    QCOMPARE(f.Label13->text(), q("CRC In Flash: "));

    const std::string path = w.openDemo("new.bin");
    makeStale(path); // changed behind the window's back: said first, the pair shown as the file holds it
    // The first click after an outside change only reports it and reads the file again; the second
    // does the work. seesOutsideChange also takes the message, so the later check for an empty
    // list covers the second click alone.
    QVERIFY(w.seesOutsideChange(f.Button2));
    QCOMPARE(f.Label14->text(), q(storedCrcLabel(CheckCrc(*f.session().flash()))));
    // The pair must still be wrong here, or the click that follows would prove nothing.
    QVERIFY(!CheckCrc(*f.session().flash()).matches);
    w.click(f.Button2);
    QCOMPARE(f.Label14->text(), q(storedCrcLabel(CheckCrc(*f.session().flash()))));
    QVERIFY(CheckCrc(*f.session().flash()).matches);
    QVERIFY(w.takeMessages().empty());
    // AutoCRC has no say over the button.
    f.CheckBox1->setChecked(false);
    // The pair was just corrected, so it has to be spoilt again, and this again counts as an
    // outside change that takes a click of its own.
    makeStale(path);
    QVERIFY(w.seesOutsideChange(f.Button2));
    w.click(f.Button2);
    QVERIFY(CheckCrc(*f.session().flash()).matches);
    // The command must not tick the box again on its way.
    QVERIFY(!f.CheckBox1->isChecked());
}

void WindowTest::damagedCrcTableIsShownAndWindowStaysUsable() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = x35::test::makeDemoFlash(w.dir);
    // The table is damaged before opening, and the hash is taken after that, so it compares the
    // file with its damaged state. The version passes the gate, as the pass has to run to find the
    // damage.
    x35::test::patchFile(path, kCrcTableOffset,
                         {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); // odd start
    const uint64_t before = x35::test::fileHash(path);
    w.openFlash(path);
    const auto messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY(q(messages[0]).contains("CRC block table is damaged"));
    QCOMPARE(x35::test::fileHash(path), before);
    QCOMPARE(f.Label13->text(), q("CRC In Flash: "));
    // What Open Flash did before the pass stays done.
    QCOMPARE(f.ListBox1->count(), 513);
    // Choosing an entry still fills the labels, so the failed pass did not leave the window stuck.
    w.clickItem(0);
    QCOMPARE(f.Label10->text(), q("Номер: 1_wbmp"));
}

// Version 0x15 is used because it is sure to bring up a message, and the script's hook runs while
// that message is up.
void WindowTest::noCommandRunsWhileAnotherShowsAMessage() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = x35::test::makeDemoFlash(w.dir, "old.bin", PhoneModel::C3I, 0x15);
    int nested = 0;
    w.script->onMessage = [&](const std::string&) {
        ++nested;
        // Were this click let through, Open Flash would ask for a file again and asked would grow
        // to 2. Since no answer is left, it would not reach message() a second time, so nested
        // alone could not tell.
        f.Button7->click(); // as if the user got through to the window while the box is up
    };
    w.openFlash(path);
    QCOMPARE(nested, 1);
    QCOMPARE(w.script->asked.size(), size_t{1});
    // The hook refers to local variables and would click again at any later message, so it is
    // removed before the window is used normally.
    w.script->onMessage = nullptr;
    // Once the command is over the window answers again.
    w.openDemo();
    QCOMPARE(w.script->asked.size(), size_t{2});
}

namespace {

// Runs inspect on the modal dialog that the next exec() shows, then closes it.
template <typename Dialog> void whenShown(std::function<void(Dialog&)> inspect, bool& seen) {
    // exec() blocks its caller, so this has to be called first. The timer fires once the dialog's
    // own event loop runs, when the dialog is the active modal widget. seen is held by reference
    // and must outlive that loop; it stays false if no dialog of the expected type is up.
    QTimer::singleShot(0, [inspect, &seen] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        inspect(*dialog);
        // Ends exec() as a cancel would, so the blocked call returns to the test.
        dialog->reject();
    });
}

} // namespace

// The other tests replace the dialogs with scripted ones; this one runs the real ones. Values are
// copied out while the dialog is up and compared only after it has closed, because a failed check
// inside the lambda would leave just the lambda and not the test.
void WindowTest::realDialogsCarryTheFormsSettings() {
    Window w;
    const auto dialogs = makeWidgetDialogs(w.form.get(), applicationTitle());

    bool seen = false;
    // A copy, so the name and folder set here do not change the form's own dialog settings. The
    // name has no extension, which lets the test see the default one being added.
    FileDialog save = w.form->SavePictureDialog1;
    save.fileName = "12_wbmp";
    save.initialDir = w.dir.path();
    QStringList filters;
    QString suffix, directory, preset, pngSuffix, allSuffix;
    bool hasPreview = false, saving = false;
    int sizeColumn = -1; // the size column's width beyond the widest size text
    whenShown<QFileDialog>(
        [&](QFileDialog& d) {
            filters = d.nameFilters();
            suffix = d.defaultSuffix();
            // A name typed under the PNG filter gets .png; under "All files" the design's .bmp.
            emit d.filterSelected(filters.value(1));
            pngSuffix = d.defaultSuffix();
            // Sent by hand in place of the user picking a filter. value() gives an empty string
            // for a filter that is missing, so a short list fails in the comparisons below and
            // does not crash here.
            emit d.filterSelected(filters.value(2));
            allSuffix = d.defaultSuffix();
            // "treeView" is the name Qt's own file dialog gives its detail view, where column 1 is
            // the size. If the view is not found, sizeColumn keeps its -1 and the check below
            // fails.
            if (const auto* view = d.findChild<QTreeView*>("treeView"))
                sizeColumn =
                    view->header()->sectionSize(1) - view->fontMetrics().horizontalAdvance("1023.9 KiB");
            directory = d.directory().absolutePath();
            preset = QFileInfo(d.selectedFiles().value(0)).fileName();
            saving = d.acceptMode() == QFileDialog::AcceptSave;
            hasPreview = d.findChild<QLabel*>("PicturePreview") != nullptr;
        },
        seen);
    QVERIFY(!dialogs->execute(save)); // cancelled
    QVERIFY(seen);
    // The design's filter first, then PNG and all files.
    QCOMPARE(filters, (QStringList{"Bitmaps (*.bmp)", "PNG pictures (*.png)", "All files (*)"}));
    QCOMPARE(suffix, QString("bmp"));
    QCOMPARE(pngSuffix, QString("png"));
    QCOMPARE(allSuffix, QString("bmp"));
    // Wide enough for a size as it reads, not "474…KiB".
    QVERIFY(sizeColumn >= 0);
    // Both sides pass through QDir, so a difference in how the same path is written does not
    // count.
    QCOMPARE(directory, QDir(q(w.dir.path())).absolutePath());
    QCOMPARE(preset, QString("12_wbmp.bmp")); // the name as proposed, with the default extension
    QVERIFY(saving);
    QVERIFY(hasPreview);

    // The flag still holds true from the file dialog and would hide a message box that never
    // appeared.
    seen = false;
    QString title, text;
    int buttons = 0;
    // Starts from an icon the box should not have, so the final check passes only if the box was
    // really read.
    QMessageBox::Icon icon = QMessageBox::Critical;
    whenShown<QMessageBox>(
        [&](QMessageBox& box) {
            title = box.windowTitle();
            text = box.text();
            buttons = static_cast<int>(box.buttons().size());
            icon = box.icon();
        },
        seen);
    dialogs->message(kUnsupportedVersionMessage);
    QVERIFY(seen);
    QCOMPARE(title, q(applicationTitle()));
    QCOMPARE(text, q(kUnsupportedVersionMessage));
    QCOMPARE(buttons, 1);
    QCOMPARE(icon, QMessageBox::NoIcon);
}

// The window's own words for what the core hands it: the version byte, the phone, the CRC pair, the sizes of
// both views and a skin's header.
void WindowTest::labelsWordTheFactsAsTheFormDid() {
    CrcResult crc;
    crc.computed = {0x23DD, 0xB5E1};
    crc.stored = {0, 0xAB};
    const std::pair<std::string, std::string> cases[] = {
        {versionLabel(0x05), "Версия прошивки: 05"},
        {versionLabel(0xAB), "Версия прошивки: AB"},
        {modelLabel(PhoneModel::C3I), "Тип телефона: Siemens C3I (cm35)"},
        {modelLabel(PhoneModel::S35), "Тип телефона: Siemens S35 (s35)"},
        {computedCrcLabel(crc), "CRC In Flash: 23DD : B5E1"},
        {storedCrcLabel(crc), "Real CRC: 00 : AB"},
        {widthLabel(101), "Ширина: 101(104)"},
        {widthLabel(0), "Ширина: 0(0)"},
        {heightLabel(80), "Высота: 80(80)"},
        {sizeLabel(104, 80), "Размер: 8320"},
        {numberLabel("5_wbmp"), "Номер: 5_wbmp"},
    };
    for (const auto& [shown, expected] : cases)
        QCOMPARE(q(shown), q(expected));
    QVERIFY((skinHeaderLabels({"DEFAULT", "DEFAULT", "C3I", "16"}) ==
             std::array<std::string, 4>{"Skin Name: DEFAULT", "Skin Flash ID:DEFAULT", "Skin Hard ID:C3I",
                                        "Skin Soft Version:16"}));
    QCOMPARE(q(skinHeaderLabels({})[3]), q("Skin Soft Version:"));
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
