// What reaches the window from outside and what leaves it: a skin that changed
// between "Read Skin" and "Insert To Flash", names that are not UTF-8, drops proposed as moves, and the
// flash view after "Insert To Flash".
#include "tests/app/window_harness.h"

#include "app/picture_view.h"
#include "pictures/picture_commands.h"
#include "pictures/picture_file.h"

#include <QDropEvent>
#include <QMimeData>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

// Zero-based, so picture 5 is number 4; the same number picks the row in clickItem and the entry
// in table.at.
constexpr int k101x80 = 4; // "5_wbmp"

// The skin of a demo flash whose every picture is inverted, exported by the window, which then opens path
// again.
std::string invertedSkin(Window& w, const std::string& path, const std::string& name) {
    // The other flash has to be the open one when Button8 exports, since the skin is taken from
    // it. path is opened again afterwards, so a caller selects its picture after this call, not
    // before.
    const std::string other = x35::test::makeInvertedDemoFlash(w.dir, name + ".bin");
    w.openFlash(other);
    const std::string skin = w.dir.file(name + ".skn");
    w.answer(skin);
    w.form->Button8->click();
    w.openFlash(path);
    return skin;
}

// The header lines of the skin shown, in the order name, Flash ID, Hard ID, Soft Version; the
// texts expected by the "deleted" case below keep the same order.
std::vector<std::string> labels(const TForm1& f) {
    return {f.Label19->text().toStdString(), f.Label20->text().toStdString(), f.Label21->text().toStdString(),
            f.Label22->text().toStdString()};
}

} // namespace

class ArrivalWindowTest : public QObject {
    Q_OBJECT

private slots:
    void saveWritesPngUnderAPngName();
    void insertToFlashRedrawsTheFlashViewFromTheFile();
    void aSkinChangedSinceReadSkinIsShownAndNotInserted();
    void namesThatAreNotUtf8KeepTheirBytes();
    void dropsAreTakenAsCopies();
};

void ArrivalWindowTest::saveWritesPngUnderAPngName() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo();
    w.clickItem(k101x80);
    const Picture& shown = f.session().flashPicture;
    // The last suffix decides, whatever its case: "b.PNG" gives a PNG, "d.png.bmp" a BMP.
    for (const auto& [name, png] : {std::pair{"a.png", true}, std::pair{"b.PNG", true},
                                    std::pair{"c.bmp", false}, std::pair{"d.png.bmp", false}}) {
        const std::string path = w.dir.file(name);
        w.answer(path);
        w.click(f.Button4);
        QVERIFY2(x35::test::readFile(path) == (png ? encodePng(shown) : encodeBmp(shown)), name);
    }
    QVERIFY(w.takeMessages().empty());
}

void ArrivalWindowTest::insertToFlashRedrawsTheFlashViewFromTheFile() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    const std::string skin = invertedSkin(w, path, "inverted");
    w.clickItem(k101x80);
    const Picture before = f.session().flashPicture;
    w.answer(skin);
    w.click(f.Button10);
    w.click(f.Button5);
    QVERIFY(w.takeMessages().empty());
    const Picture now = DrawFlashPicture(*f.session().flash(), f.session().table.at(k101x80));
    QVERIFY(now != before);
    QCOMPARE(f.session().flashPicture, now);
    QCOMPARE(f.Image2->image(), toQImage(now));
    // So "Save" writes what the flash holds.
    const std::string saved = w.dir.file("saved.bmp");
    w.answer(saved);
    w.click(f.Button4);
    QVERIFY(x35::test::readFile(saved) == encodeBmp(now));
}

void ArrivalWindowTest::aSkinChangedSinceReadSkinIsShownAndNotInserted() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    const std::string skin = w.dir.file("c3i.skn");
    w.answer(skin);
    w.click(f.Button8);
    // A skin with another header: the S35's.
    const std::string s35 = x35::test::makeDemoFlash(w.dir, "s35.bin", PhoneModel::S35, 0x20);
    w.openFlash(s35);
    const std::string other = w.dir.file("s35.skn");
    w.answer(other);
    w.click(f.Button8);
    w.openFlash(path);
    w.answer(other);
    w.click(f.Button10);
    const std::vector<std::string> s35Labels = labels(f);
    // The C3I skin is read last, so the file and header that the session remembers are the ones
    // the first change starts from.
    w.answer(skin);
    w.click(f.Button10);
    const std::vector<std::string> c3iLabels = labels(f);
    QVERIFY(s35Labels != c3iLabels);
    // Taken once the flash has been opened, as its CRC pass runs then; a later difference can only
    // come from an insert.
    const uint64_t dump = x35::test::fileHash(path);
    QVERIFY(w.takeMessages().empty());

    // One way the skin file changes behind the window's back: make does it, said follows the
    // quoted path in the message, and shown is what the labels hold after the refusal.
    struct Change {
        const char* name;
        std::function<void()> make;
        const char* said;
        std::vector<std::string> shown;
    };
    const std::string replaced = skin + ".new";
    // The order matters, as each case starts from what the one before left. "replaced" puts the
    // S35 header under the skin's name and the window shows it; "rewritten in place" then differs
    // from that by writing the C3I header back into the same file; "deleted" removes that file and
    // empties the labels.
    const std::vector<Change> changes = {
        {"replaced",
         [&] {
             // Copying beside the skin and renaming over it gives the name to a different file,
             // where writing into the skin would keep the file and change only its contents.
             std::filesystem::copy_file(other, replaced);
             QCOMPARE(::rename(replaced.c_str(), skin.c_str()), 0);
         },
         "is another file than the one \"Read Skin\" read", s35Labels},
        {"rewritten in place",
         [&] { x35::test::writeText(skin, x35::test::readText(w.dir.file("c3i-copy.skn"))); },
         "holds another header than the one \"Read Skin\" showed", c3iLabels},
        {"deleted",
         [&] { QCOMPARE(::unlink(skin.c_str()), 0); },
         "is gone since \"Read Skin\" read it",
         {"Skin Name: ", "Skin Flash ID:", "Skin Hard ID:", "Skin Soft Version:"}},
    };
    // Made before the loop, because the first change overwrites the skin; the lambda above reads
    // the copy only when it runs.
    std::filesystem::copy_file(skin, w.dir.file("c3i-copy.skn"));
    for (const Change& c : changes) {
        c.make();
        w.click(f.Button5);
        const std::vector<std::string> said = w.takeMessages();
        QVERIFY2(said.size() == 1, c.name);
        QVERIFY2(x35::test::contains(said[0], "\"" + skin + "\" " + c.said), said[0].c_str());
        QVERIFY2(x35::test::contains(said[0], "Nothing was written."), said[0].c_str());
        // The refusal also brings the labels up to date, so the next click is measured against the
        // file as it was just shown.
        QVERIFY2(labels(f) == c.shown, c.name);
        QVERIFY2(x35::test::fileHash(path) == dump, c.name);
    }
    // Once shown, the skin as it is now is the one "Insert To Flash" takes.
    x35::test::writeText(skin, x35::test::readText(w.dir.file("c3i-copy.skn")));
    w.answer(skin);
    w.click(f.Button10);
    w.click(f.Button5);
    QVERIFY(w.takeMessages().empty());
}

void ArrivalWindowTest::namesThatAreNotUtf8KeepTheirBytes() {
    Window w;
    TForm1& f = *w.form;
    // "Прошивка.bin" and "Скин.skn" in Windows-1251, as archives made on Windows hold them.
    const std::string dumpName = w.dir.file("\xCF\xF0\xEE\xF8\xE8\xE2\xEA\xE0.bin");
    const std::string skinName = w.dir.file("\xD1\xEA\xE8\xED.skn");
    std::filesystem::copy_file(x35::test::makeDemoFlash(w.dir), dumpName);
    f.openArguments({dumpName});
    QVERIFY(w.takeMessages().empty());
    QVERIFY(f.session().flash() != nullptr);
    QCOMPARE(f.session().dump->path(), dumpName);
    // Shown as the command line shows it, never as replacement characters.
    const QString escapedDump = q("\\xCF\\xF0\\xEE\\xF8\\xE8\\xE2\\xEA\\xE0.bin");
    QVERIFY2(f.windowTitle().startsWith(escapedDump), qPrintable(f.windowTitle()));
    const std::string gone = w.dir.file("\xD0\xE0\xE7.bin"); // "Раз.bin", not there
    w.openFlash(gone);
    const std::vector<std::string> said = w.takeMessages();
    QCOMPARE(said.size(), size_t{1});
    QVERIFY2(x35::test::contains(said[0], w.dir.file("\\xD0\\xE0\\xE7.bin")), said[0].c_str());
    f.openArguments({dumpName});
    w.answer(skinName);
    w.click(f.Button8);
    f.openArguments({skinName});
    QVERIFY(w.takeMessages().empty());
    QCOMPARE(f.session().CurrentSkinPath, skinName);
    QCOMPARE(f.Label21->text(), q("Skin Hard ID:C3I"));

    // A relative name is made absolute, its bytes kept.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(w.dir.path());
    f.openArguments({"\xCF\xF0\xEE\xF8\xE8\xE2\xEA\xE0.bin"});
    std::filesystem::current_path(here);
    QVERIFY(w.takeMessages().empty());
    QCOMPARE(f.session().dump->path(), dumpName);

    // Dropped: the URL holds the bytes percent-encoded.
    w.openDemo("other.bin");
    QMimeData mime;
    mime.setData("text/uri-list",
                 QByteArray("file://") + QByteArray::fromStdString(dumpName).toPercentEncoding("/") + "\r\n");
    QDragEnterEvent enter(f.rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent event(QPointF(f.rect().center()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &event);
    QCoreApplication::processEvents();
    QVERIFY(w.takeMessages().empty());
    QCOMPARE(f.session().dump->path(), dumpName);
}

void ArrivalWindowTest::dropsAreTakenAsCopies() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = x35::test::makeDemoFlash(w.dir);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(q(path))});
    const QPoint at = f.rect().center();
    // A file manager proposes a move: the window takes a copy, and the file stays where it was.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The proposed action is what the window must override; a copy is among the possible actions,
    // so it may choose one.
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(&f, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(&f, &move);
    QCOMPARE(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(&f, &drop);
    QCoreApplication::processEvents();
    QVERIFY(drop.isAccepted());
    // This answer goes back to the source of the drag, which may delete its file after a move.
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    QCOMPARE(f.session().dump->path(), path);
    QVERIFY(x35::test::fileExists(path));
    // A drag that offers only a move is not taken.
    QDragEnterEvent onlyMove(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // With no copy on offer, accepting would mean agreeing to the move.
    QApplication::sendEvent(&f, &onlyMove);
    QVERIFY(!onlyMove.isAccepted());
}

QTEST_MAIN(ArrivalWindowTest)
#include "arrival_window_test.moc"
