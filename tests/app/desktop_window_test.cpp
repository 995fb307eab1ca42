// The window as a desktop program: files named on the command line or dropped onto it, the caption that
// names the open file, and the dialog folders kept across runs.
#include "tests/app/window_harness.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <filesystem>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

QStringList labelsOf(TForm1& f) {
    return {f.Label9->text(),  f.Label16->text(), f.Label13->text(), f.Label14->text(), f.Label19->text(),
            f.Label20->text(), f.Label21->text(), f.Label22->text(), f.Label4->text(),  f.Label5->text()};
}

// A drag that enters the widget and drops there, as the platform delivers it; then the event loop runs
// the command that the drop queued.
bool drop(QWidget* target, const QList<QUrl>& urls, QPoint at = {-1, -1}) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint position = at == QPoint(-1, -1) ? target->rect().center() : at;
    QDragEnterEvent enter(position, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent event(QPointF(position), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    QCoreApplication::processEvents();
    return event.isAccepted();
}

bool drop(QWidget* target, const std::string& path) {
    return drop(target, {QUrl::fromLocalFile(q(path))});
}

// A demo flash, a skin of it and a BMP of picture 5, in the window's folder; the window keeps no flash.
struct Files {
    std::string flash, skin, bmp, text;
};
Files makeFiles(Window& w) {
    Files files;
    files.flash = w.openDemo("demo-c3i.bin");
    files.skin = w.dir.file("demo.skn");
    w.answer(files.skin);
    w.click(w.form->Button8);
    w.clickItem(4);
    files.bmp = w.dir.file("5_wbmp.bmp");
    w.answer(files.bmp);
    w.click(w.form->Button4);
    files.text = w.dir.file("notes.txt");
    x35::test::writeText(files.text, "not a flash");
    w.cancel();
    w.click(w.form->Button7); // closes the flash
    w.script->asked.clear();
    w.takeMessages();
    return files;
}

} // namespace

class DesktopWindowTest : public QObject {
    Q_OBJECT

private slots:
    void commandLineFlashOpensAsOpenFlashDoes();
    void commandLineSkinIsReadAsReadSkinReadsIt();
    void commandLineRefusesOtherFilesAndChangesNothing();
    void dropsTakeTheRoadOfTheirCommand();
    void dropsThatAreRefusedChangeNothing();
    void captionNamesTheOpenFileAndMessagesKeepTheTitle();
    void pictureFoldersAreRememberedAcrossWindows();
};

void DesktopWindowTest::commandLineFlashOpensAsOpenFlashDoes() {
    Window byDialog, byName;
    std::string paths[2];
    for (Window* w : {&byDialog, &byName}) {
        const std::string path = x35::test::makeDemoFlash(w->dir, "demo-s35.bin", PhoneModel::S35, 0x24);
        x35::test::patchFile(path, kStoredCrcOffset, {0, 0, 0, 0}); // the CRC pass runs on opening
        paths[w == &byName] = path;
    }
    byDialog.openFlash(paths[0]);
    byName.form->openCommandLine({q(paths[1])});
    QCOMPARE(labelsOf(*byName.form), labelsOf(*byDialog.form));
    QCOMPARE(byName.form->ListBox1->count(), 564);
    QVERIFY(byName.form->Button5->isEnabled() && byName.form->Button2->isEnabled());
    QVERIFY(byName.script->asked.empty());
    QVERIFY(byName.takeMessages().empty());

    // An unsupported flash says what "Open Flash" says.
    const std::string old = x35::test::makeDemoFlash(byName.dir, "old.bin", PhoneModel::C3I, 0x15);
    byName.form->openCommandLine({q(old)});
    QCOMPARE(byName.takeMessages(), std::vector<std::string>{kUnsupportedVersionMessage});
    QCOMPARE(byName.form->ListBox1->count(), 0);
}

void DesktopWindowTest::commandLineSkinIsReadAsReadSkinReadsIt() {
    Window w;
    const Files files = makeFiles(w);
    Window fresh; // no flash needed to show a skin's header
    fresh.form->openCommandLine({q(files.skin)});
    QCOMPARE(fresh.form->Label21->text(), q("Skin Hard ID:C3I"));
    QCOMPARE(fresh.form->Label22->text(), q("Skin Soft Version:24"));
    QCOMPARE(fresh.form->session().CurrentSkinPath, files.skin);
    QVERIFY(fresh.takeMessages().empty());
    // "Insert To Flash" then takes that skin into the flash opened next.
    fresh.openFlash(files.flash);
    fresh.click(fresh.form->Button5);
    QVERIFY(fresh.takeMessages().empty());
    // A skin by another name is known by its first line, as the desktop knows it.
    const std::string unnamed = w.dir.file("myskin");
    std::filesystem::copy_file(files.skin, unnamed);
    Window other;
    other.form->openCommandLine({q(unnamed)});
    QVERIFY(other.takeMessages().empty());
    QCOMPARE(other.form->Label21->text(), q("Skin Hard ID:C3I"));
    QCOMPARE(other.form->session().CurrentSkinPath, unnamed);
}

void DesktopWindowTest::commandLineRefusesOtherFilesAndChangesNothing() {
    Window w;
    const Files files = makeFiles(w);
    w.openFlash(files.flash);
    const QStringList before = labelsOf(*w.form);
    struct Case {
        QStringList arguments;
        const char* message;
    };
    const Case cases[] = {
        {{q(files.bmp)}, "is neither a full flash (.bin) nor a skin (.skn)."},
        {{q(files.text)}, "is neither a full flash (.bin) nor a skin (.skn)."},
        {{q(files.flash), q(files.skin)}, "x35skin takes one file at a time."},
    };
    for (const Case& c : cases) {
        w.form->openCommandLine(c.arguments);
        const auto messages = w.takeMessages();
        QCOMPARE(messages.size(), size_t{1});
        QVERIFY2(q(messages[0]).contains(c.message), messages[0].c_str());
        QCOMPARE(labelsOf(*w.form), before);
        QVERIFY(w.form->session().flash());
        QCOMPARE(w.form->ListBox1->count(), 513);
    }
    w.form->openCommandLine({}); // started with no file: nothing to say
    QVERIFY(w.takeMessages().empty());
}

void DesktopWindowTest::dropsTakeTheRoadOfTheirCommand() {
    Window w;
    TForm1& f = *w.form;
    const Files files = makeFiles(w);

    QVERIFY(drop(f.GroupBox1, files.flash)); // anywhere on the window
    QCOMPARE(f.ListBox1->count(), 513);
    QCOMPARE(f.Label9->text(), q("Версия прошивки: 24"));
    QVERIFY(w.takeMessages().empty());

    QVERIFY(drop(f.ListBox1->viewport(), files.skin));
    QCOMPARE(f.Label21->text(), q("Skin Hard ID:C3I"));
    QCOMPARE(f.session().CurrentSkinPath, files.skin);

    QVERIFY(drop(f.Image1, files.bmp)); // the "From File" panel
    QCOMPARE(f.Label4->text(), q("Ширина: 104(104)"));
    QCOMPARE(f.Image1->grab().size(), QSize(104, 80));
    // Dropped a second time on the panel itself, beside the view, the picture is taken again.
    w.clickItem(4);
    QVERIFY(drop(f.GroupBox3, {QUrl::fromLocalFile(q(files.bmp))}, {20, 140}));
    w.click(f.Button1);
    QVERIFY(w.takeMessages().empty()); // the same size as picture 5: written without a word
    QVERIFY(w.script->asked.empty());  // no dialog on any of these roads
}

void DesktopWindowTest::dropsThatAreRefusedChangeNothing() {
    Window w;
    TForm1& f = *w.form;
    const Files files = makeFiles(w);
    {
        // Before any flash "Open" is not there yet, and a picture dropped on its panel says why.
        Window fresh;
        QVERIFY(drop(fresh.form->Image1, files.bmp));
        QCOMPARE(fresh.takeMessages(), std::vector<std::string>{"Open a full flash first."});
        QCOMPARE(fresh.form->Label4->text(), q("Ширина:"));
    }
    // Once a flash was closed "Open" stays, and so does the drop that does what it does.
    QVERIFY(drop(f.Image1, files.bmp));
    QVERIFY(w.takeMessages().empty());
    QCOMPARE(f.Label4->text(), q("Ширина: 104(104)"));

    w.openFlash(files.flash);
    const QStringList before = labelsOf(f);
    const uint64_t hash = x35::test::fileHash(files.flash);
    struct Case {
        const char* name;
        QWidget* target;
        QList<QUrl> urls;
        const char* message;
    };
    const Case cases[] = {
        {"picture off the panel",
         f.ListBox1->viewport(),
         {QUrl::fromLocalFile(q(files.bmp))},
         "drop it on the \"From File\" panel"},
        {"other file", f.Image1, {QUrl::fromLocalFile(q(files.text))}, "is neither a full flash"},
        {"two files",
         f.GroupBox2,
         {QUrl::fromLocalFile(q(files.flash)), QUrl::fromLocalFile(q(files.skin))},
         "one file at a time"},
        {"remote file",
         f.GroupBox2,
         {QUrl("https://example.org/demo.bin")},
         "is not a file on this computer"},
    };
    for (const Case& c : cases) {
        QVERIFY2(drop(c.target, c.urls), c.name);
        const auto messages = w.takeMessages();
        QCOMPARE(messages.size(), size_t{1});
        QVERIFY2(q(messages[0]).contains(q(c.message)), messages[0].c_str());
        QCOMPARE(labelsOf(f), before);
        QCOMPARE(f.ListBox1->count(), 513);
    }
    QCOMPARE(x35::test::fileHash(files.flash), hash);
    // A drag that carries no file is not taken at all.
    QMimeData text;
    text.setText("demo.bin");
    QDragEnterEvent enter(f.Image1->rect().center(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.Image1, &enter);
    QVERIFY(!enter.isAccepted());
}

void DesktopWindowTest::captionNamesTheOpenFileAndMessagesKeepTheTitle() {
    x35::test::TempDir settings;
    useSettingsIn(settings.path());
    x35::test::TempDir dir;
    const std::string path = x35::test::makeDemoFlash(dir, "demo-c3i.bin");
    TForm1 f; // with the real message boxes
    const QString title = q(applicationTitle());
    QCOMPARE(f.windowTitle(), title);
    f.openCommandLine({q(path)});
    QCOMPARE(f.windowTitle(), q("demo-c3i.bin — ") + title);

    // A file name that looks like markup is shown as it is, in a box with the application's title.
    const std::string odd = dir.file("<b>odd<i>.txt");
    x35::test::writeText(odd, "");
    QString boxTitle, boxText;
    Qt::TextFormat format = Qt::RichText;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxTitle = box->windowTitle();
            boxText = box->text();
            format = box->textFormat();
            box->accept();
        }
    });
    f.openCommandLine({q(odd)});
    QCOMPARE(boxTitle, title);
    QVERIFY(boxText.contains(q("<b>odd<i>.txt")));
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(f.windowTitle(), q("demo-c3i.bin — ") + title);
}

void DesktopWindowTest::pictureFoldersAreRememberedAcrossWindows() {
    x35::test::TempDir settings, files; // both outlive the first window
    const std::string flashFolder = files.path(), pictureFolder = files.file("pictures");
    {
        Window first(settings.path());
        first.openFlash(x35::test::makeDemoFlash(files));
        QVERIFY(first.script->asked.back().initialDir.empty()); // nothing remembered yet
        QVERIFY(QDir().mkpath(q(pictureFolder)));
        first.clickItem(4);
        first.answer(pictureFolder + "/5_wbmp.bmp");
        first.click(first.form->Button4);
        QCOMPARE(first.script->asked.back().name, std::string("SavePictureDialog1"));
        QVERIFY(first.takeMessages().empty());
    }
    Window second(settings.path());
    second.cancel();
    second.click(second.form->Button7);
    QCOMPARE(second.script->asked.back().initialDir, flashFolder);
    second.openDemo();
    second.answer(pictureFolder + "/5_wbmp.bmp");
    second.click(second.form->Button3);
    QCOMPARE(second.script->asked.back().name, std::string("OpenPictureDialog1"));
    QCOMPARE(second.script->asked.back().initialDir, pictureFolder);
    QCOMPARE(second.form->Label4->text(), q("Ширина: 104(104)"));
    // The skin dialogs keep the folder their commands give them.
    second.answer(second.dir.file("a.skn"));
    second.click(second.form->Button8);
    QCOMPARE(q(second.script->asked.back().initialDir), QDir::currentPath());

    // A remembered folder that is gone leaves the choice to the platform.
    QVERIFY(QDir(q(pictureFolder)).removeRecursively());
    Window third(settings.path());
    third.openDemo();
    third.cancel();
    third.click(third.form->Button3);
    QVERIFY(third.script->asked.back().initialDir.empty());
}

QTEST_MAIN(DesktopWindowTest)
#include "desktop_window_test.moc"
