// The picture side of the window: the list click, "Open", "->" and "Save".
#include "tests/app/window_harness.h"

#include "flash/crc_pass.h"
#include "pictures/picture_commands.h"
#include "pictures/picture_file.h"

#include <QImage>

#include <unistd.h>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

// A list index, counted from 0, while the item names count from 1: index 4 is "5_wbmp", index 3 is
// "4_wbmp" and index 11 is "12_wbmp".
constexpr int k101x80 = 4; // "5_wbmp" of the demo flash: 101 x 80

// A BMP on disk with a black diagonal on white.
std::string writeBmp(const Window& w, const std::string& name, int width, int height) {
    // The diagonal stops at the shorter side, so a 200 x 100 image has its last black pixel at
    // (99, 99). Tests rely on knowing which pixels are black.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int i = 0; i < std::min(width, height); ++i)
        image.setPixel(i, i, qRgb(0, 0, 0));
    const std::string path = w.dir.file(name);
    image.save(QString::fromStdString(path), "BMP");
    return path;
}

// Reads the file from disk again on each call instead of asking the session, so a comparison shows
// what was really written. The entry must lie wholly inside the file, as the range is not checked.
std::vector<uint8_t> entryBytes(const std::string& path, const PictureEntry& e) {
    const auto all = x35::test::readFile(path);
    return {all.begin() + e.FileOffset(), all.begin() + e.FileOffset() + e.PackedSize()};
}

} // namespace

// Qt Test runs each private slot as a test, in order of declaration. Each one builds its own
// Window and opens its own demo dump, so no test depends on what another left behind.
class PictureWindowTest : public QObject {
    Q_OBJECT

private slots:
    void listClickDrawsTheEntryWithItsLabels();
    void viewsShowTheirBitmapCutAtTheirLimits();
    void openCancelledBeforeAnyBmpShrinksTheSourceView();
    void openPadsTheSourceWithBlackColumns();
    void openOfABrokenFileLeavesTheSourceAsItWas();
    void importSizeMismatchStillRunsCrcAndRedraws();
    void importWritesRunsCrcAndRedrawsFromTheFile();
    void importWithNothingSelectedWritesNothing();
    void saveProposesTheItemNameAndRoundTrips();
    void saveOntoTheOpenFlashUnderAnyNameWritesNothing();
    void importRefusalThenAFailingCrcPassShowsBoth();
    void openOfACutShortBmpLeavesTheSourceAsItWas();
};

void PictureWindowTest::listClickDrawsTheEntryWithItsLabels() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    w.clickItem(k101x80);
    QCOMPARE(f.Label10->text(), q("Номер: 5_wbmp"));
    QCOMPARE(f.Label6->text(), q("Размер: 8320"));
    QCOMPARE(f.Label7->text(), q("Ширина: 101(104)"));
    QCOMPARE(f.Label8->text(), q("Высота: 80(80)"));
    const PictureEntry& e = f.session().table.at(k101x80);
    QCOMPARE(f.session().flashPicture, DrawFlashPicture(*f.session().flash(), e));
    QCOMPARE(f.Image2->size(), QSize(104, 80));

    // The keyboard selects as well.
    f.ListBox1->setFocus();
    QTest::keyClick(f.ListBox1, Qt::Key_Up);
    QCOMPARE(f.Label10->text(), q("Номер: 4_wbmp"));
    QCOMPARE(f.Label7->text(), q("Ширина: 1(8)"));

    // A click on the selected item draws it again from the file; a file another program changed is said
    // to have changed first.
    w.clickItem(k101x80);
    x35::test::patchFile(path, e.FileOffset(), std::vector<uint8_t>(e.PackedSize(), 0xFF));
    w.clickItem(k101x80);
    QCOMPARE(f.session().flashPicture, Picture::filled(104, 80, kBlack));
    const auto said = w.takeMessages();
    QCOMPARE(said.size(), size_t{1});
    QVERIFY2(x35::test::contains(said[0], "since it was read here"), said[0].c_str());

    // An entry of no pixels.
    w.clickItem(6); // 0 x 16
    QCOMPARE(f.Label6->text(), q("Размер: 0"));
    QCOMPARE(f.Image2->width(), 0);
    QVERIFY(w.takeMessages().empty());
}

void PictureWindowTest::viewsShowTheirBitmapCutAtTheirLimits() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo();
    w.clickItem(5); // 255 x 1
    // 255 pads to 256, and the view stops at 105 wide. Only the widget is cut: the session's
    // picture and the image inside the view keep all 256 columns, as the next two checks show.
    QCOMPARE(f.Image2->size(), QSize(105, 1));
    QCOMPARE(f.session().flashPicture.width, 256);
    QCOMPARE(f.Image2->image().width(), 256);

    w.answer(writeBmp(w, "big.bmp", 200, 100));
    w.click(f.Button3);
    // The source view has its own limit, 104 x 80. A width of 200 is already a multiple of 8, so
    // the source keeps its size without padding.
    QCOMPARE(f.Image1->size(), QSize(104, 80));
    QCOMPARE(f.session().source.width, 200);
    QCOMPARE(f.session().source.height, 100);
    // What is on screen is the top-left corner, 1:1.
    const QImage shown = f.Image1->grab().toImage();
    // A grabbed pixmap is measured in device pixels, so this size holds at a device pixel ratio of
    // 1.
    QCOMPARE(shown.size(), QSize(104, 80));
    QCOMPARE(QColor(shown.pixel(0, 0)), QColor(Qt::black));
    QCOMPARE(QColor(shown.pixel(1, 0)), QColor(Qt::white));
    // Tells cutting from scaling: squeezed from 200 x 100 to 104 x 80, this point would come from
    // about (152, 99), which is white. Unscaled, it lies on the diagonal.
    QCOMPARE(QColor(shown.pixel(79, 79)), QColor(Qt::black));
}

void PictureWindowTest::openCancelledBeforeAnyBmpShrinksTheSourceView() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo();
    w.cancel();
    w.click(f.Button3);
    QCOMPARE(w.script->asked.back().name, std::string("OpenPictureDialog1"));
    QCOMPARE(q(w.script->asked.back().filter), q("Bitmaps (*.bmp)|*.bmp"));
    QVERIFY(w.script->asked.back().preview);
    // Cancelling does not leave the view alone: the labels and the size are set again from the
    // source held so far, which is still empty here.
    QCOMPARE(f.Label4->text(), q("Ширина: 0(0)"));
    QCOMPARE(f.Label5->text(), q("Высота: 0(0)"));
    QCOMPARE(f.Image1->size(), QSize(0, 0));
    QVERIFY(w.takeMessages().empty());
}

void PictureWindowTest::openPadsTheSourceWithBlackColumns() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo();
    w.answer(writeBmp(w, "97.bmp", 97, 80));
    w.click(f.Button3);
    QCOMPARE(f.Label4->text(), q("Ширина: 97(104)"));
    QCOMPARE(f.Label5->text(), q("Высота: 80(80)"));
    QCOMPARE(f.session().source.width, 104);
    QCOMPARE(f.Image1->size(), QSize(104, 80));
    // 97 pads to 104, which adds the seven columns 97 to 103. Row 40 is looked at because the
    // diagonal crosses it at column 40, far from the edge, so black here can only be padding and
    // column 96 must still be white.
    for (int x = 97; x < 104; ++x)
        QCOMPARE(f.session().source.pixel(x, 40), kBlack);
    QCOMPARE(f.session().source.pixel(96, 40), kWhite);
    // Cancelled a second time: the padded source stays and shows its padded width twice.
    w.cancel();
    w.click(f.Button3);
    // The labels are worked out again from the padded source, which no longer tells that the file
    // was 97 wide; hence 104 twice.
    QCOMPARE(f.Label4->text(), q("Ширина: 104(104)"));
    QCOMPARE(f.session().source.width, 104);
}

void PictureWindowTest::openOfABrokenFileLeavesTheSourceAsItWas() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo();
    w.answer(writeBmp(w, "97.bmp", 97, 80));
    w.click(f.Button3);
    x35::test::writeText(w.dir.file("broken.bmp"), "BM not really");
    w.answer(w.dir.file("broken.bmp"));
    w.click(f.Button3);
    const auto messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY(q(messages[0]).contains("broken.bmp"));
    // Still 97(104), not the 104(104) that a cancelled dialog would give: a failed load leaves
    // even the labels untouched.
    QCOMPARE(f.Label4->text(), q("Ширина: 97(104)"));
    QCOMPARE(f.session().source.width, 104);
}

void PictureWindowTest::importSizeMismatchStillRunsCrcAndRedraws() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    w.clickItem(k101x80);
    // A copy, not a reference, so that it stays valid when the window reads the table again after
    // the outside changes below.
    const PictureEntry e = f.session().table.at(k101x80);
    const auto before = entryBytes(path, e);
    w.answer(writeBmp(w, "short.bmp", 104, 79));
    w.click(f.Button3);
    // Makes the stored CRC stale, so that a match at the end proves the CRC pass ran although the
    // import was refused.
    x35::test::patchFile(path, kStoredCrcOffset, {0, 0, 0, 0});
    // The picture changed in the file since it was drawn: the redraw shows the file as it is.
    const uint8_t flipped = static_cast<uint8_t>(~before[0]);
    // Inverting the byte changes it whatever it held, and with it the corner pixel, which is the
    // top bit of the entry's first byte.
    x35::test::patchFile(path, e.FileOffset(), {flipped});
    const uint32_t cornerBefore = f.session().flashPicture.pixel(0, 0);
    // The first press finds the outside change and has the dump read again, which already redraws
    // the corner. The import itself is tried by the second press.
    QVERIFY(w.seesOutsideChange(f.Button1));
    QVERIFY(f.session().flashPicture.pixel(0, 0) != cornerBefore);
    w.click(f.Button1);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{kSizeMismatchMessage});
    // The old bytes with just the outside change in them: the refused import must have put nothing
    // into the entry.
    auto expected = before;
    expected[0] = flipped;
    QCOMPARE(entryBytes(path, e), expected);
    QVERIFY(CheckCrc(*f.session().flash()).matches);
    QCOMPARE(f.Label14->text(), q(storedCrcLabel(CheckCrc(*f.session().flash()))));
    QVERIFY(f.session().flashPicture.pixel(0, 0) != cornerBefore);
    QCOMPARE(f.Label10->text(), q("Номер: 5_wbmp"));

    // With AutoCRC unticked nothing but the message happens.
    f.CheckBox1->setChecked(false);
    x35::test::patchFile(path, kStoredCrcOffset, {0, 0, 0, 0});
    const uint64_t hash = x35::test::fileHash(path);
    // The patch above is one more outside change. Without this step the next click would report
    // that change instead of the size mismatch.
    QVERIFY(w.seesOutsideChange(f.Button1));
    w.click(f.Button1);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{kSizeMismatchMessage});
    QCOMPARE(x35::test::fileHash(path), hash);
}

void PictureWindowTest::importWritesRunsCrcAndRedrawsFromTheFile() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    w.clickItem(k101x80);
    w.answer(writeBmp(w, "97.bmp", 97, 80)); // pads to 104 like the entry
    w.click(f.Button3);
    w.click(f.Button1);
    QVERIFY(w.takeMessages().empty());
    const PictureEntry& e = f.session().table.at(k101x80);
    // Columns 97..103 were padded black and are written as set bits.
    QCOMPARE(f.session().flashPicture, f.session().source);
    // Byte 12 holds columns 96 to 103 of the first row, the leftmost in the top bit. Column 96 is
    // white and gives 0, the seven padded columns are black and give 1: 01111111, or 0x7F.
    QCOMPARE(entryBytes(path, e)[12], uint8_t{0x7F});
    QVERIFY(CheckCrc(*f.session().flash()).matches);
    QCOMPARE(f.Label13->text(), q(computedCrcLabel(CheckCrc(*f.session().flash()))));
    // A later click on the same item shows the same picture.
    const Picture shown = f.session().flashPicture;
    w.clickItem(k101x80);
    QCOMPARE(f.session().flashPicture, shown);
}

void PictureWindowTest::importWithNothingSelectedWritesNothing() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    w.cancel();
    // With both pictures empty their sizes agree, so the message must come from the missing
    // selection and not from the size check.
    w.click(f.Button3); // 0 x 0, as the never-drawn flash view
    const uint64_t before = x35::test::fileHash(path);
    w.click(f.Button1);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{kNoSelectionMessage});
    QCOMPARE(x35::test::fileHash(path), before);
}

void PictureWindowTest::saveProposesTheItemNameAndRoundTrips() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    w.clickItem(11);
    w.cancel();
    w.click(f.Button4);
    QCOMPARE(w.script->asked.back().name, std::string("SavePictureDialog1"));
    QCOMPARE(w.script->asked.back().fileName, std::string("12_wbmp"));
    QCOMPARE(w.script->asked.back().mode, FileDialog::Mode::Save);

    // Save, Open, "->" of a 101 x 80 entry leaves its bytes as they were.
    w.clickItem(k101x80);
    const std::string bmp = w.dir.file("5_wbmp.bmp");
    x35::test::writeText(bmp, "an older file is replaced");
    w.answer(bmp);
    w.click(f.Button4);
    QCOMPARE(w.script->asked.back().fileName, std::string("5_wbmp"));
    const Picture saved = LoadPictureFile(bmp);
    // The padded width is what gets saved, so the file opens again as 104 x 80, matches the entry
    // without new padding and can go back in bit for bit.
    QCOMPARE(saved.width, 104);
    QCOMPARE(saved.height, 80);
    const uint64_t before = x35::test::fileHash(path);
    w.answer(bmp);
    w.click(f.Button3);
    w.click(f.Button1);
    QVERIFY(w.takeMessages().empty());
    // The hash covers the whole dump, so the stored CRC must be unchanged too, not only the
    // picture's bytes.
    QCOMPARE(x35::test::fileHash(path), before);

    // A file that cannot be created is reported; nothing else changes.
    w.answer(w.dir.file("no/such/folder/x.bmp"));
    w.click(f.Button4);
    QCOMPARE(w.takeMessages().size(), size_t{1});
}

void PictureWindowTest::saveOntoTheOpenFlashUnderAnyNameWritesNothing() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    w.clickItem(k101x80);
    const std::string link = w.dir.file("link.bmp"), hard = w.dir.file("hard.bmp");
    QCOMPARE(::symlink(path.c_str(), link.c_str()), 0);
    QCOMPARE(::link(path.c_str(), hard.c_str()), 0);
    const uint64_t before = x35::test::fileHash(path);
    // The hard link is the hard case: it resolves to no other path, so only the identity of the
    // file gives it away. The message names the path that was opened, whichever name was chosen.
    for (const std::string& target : {path, link, hard}) {
        w.answer(target);
        w.click(f.Button4);
        QCOMPARE(w.takeMessages(),
                 std::vector<std::string>{path + " is the flash being worked on; choose another file"});
        QCOMPARE(x35::test::fileHash(path), before);
    }
    // A second name would keep the journal away from the dump; the one below is beside it.
    QCOMPARE(::unlink(hard.c_str()), 0);
    // "ExToSkin" keeps clear of it the same way.
    w.answer(link);
    w.click(f.Button8);
    QCOMPARE(w.takeMessages(),
             std::vector<std::string>{path + " is the flash being worked on; choose another file"});
    QCOMPARE(x35::test::fileHash(path), before);

    // Nor is its journal, which holds every undo.
    w.answer(writeBmp(w, "change.bmp", 101, 80));
    w.click(f.Button3);
    w.click(f.Button1);
    const std::string journal = path + ".x35journal";
    const uint64_t journalBefore = x35::test::fileHash(journal);
    for (QPushButton* save : {f.Button4, f.Button8}) {
        w.answer(journal);
        w.click(save);
        QCOMPARE(w.takeMessages(),
                 std::vector<std::string>{journal + " is the journal of the flash being worked on; "
                                                    "choose another file"});
        QCOMPARE(x35::test::fileHash(journal), journalBefore);
    }
}

void PictureWindowTest::importRefusalThenAFailingCrcPassShowsBoth() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    w.clickItem(k101x80);
    w.answer(writeBmp(w, "short.bmp", 104, 79));
    w.click(f.Button3);
    // Damages the table the CRC pass works from, behind the window's back. The next press
    // therefore has two things to say: the change, then the damage met while reading again.
    x35::test::patchFile(path, kCrcTableOffset, {0x01, 0, 0, 0, 0x10, 0, 0, 0});
    const uint64_t before = x35::test::fileHash(path);
    // Said first; reading the dump again finds the damage too.
    w.click(f.Button1);
    const auto seen = w.takeMessages();
    QCOMPARE(seen.size(), size_t{2});
    QVERIFY2(x35::test::contains(seen[0], "since it was read here"), seen[0].c_str());
    QVERIFY2(q(seen[1]).contains("CRC block table is damaged"), seen[1].c_str());
    QCOMPARE(x35::test::fileHash(path), before);
    w.click(f.Button1);
    const auto messages = w.takeMessages();
    // The dump stayed open and its change is now known, so this press reaches the import. The size
    // refusal does not stop the CRC pass, and the pass's failure does not hide the refusal; they
    // are shown in that order.
    QCOMPARE(messages.size(), size_t{2});
    QCOMPARE(q(messages[0]), q(kSizeMismatchMessage));
    QVERIFY2(q(messages[1]).contains("CRC block table is damaged"), messages[1].c_str());
    QCOMPARE(x35::test::fileHash(path), before);
}

void PictureWindowTest::openOfACutShortBmpLeavesTheSourceAsItWas() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo();
    w.answer(writeBmp(w, "97.bmp", 97, 80));
    w.click(f.Button3);
    // Plain rows, and an RLE stream whose header states no size.
    for (std::vector<uint8_t> bytes :
         {x35::test::readFile(writeBmp(w, "whole.bmp", 104, 80)), x35::test::rleBmp(104, 80)}) {
        // The loop takes each vector by value because the elements of a braced list are const and
        // could not be shortened in place.
        bytes.resize(bytes.size() / 2);
        x35::test::writeFile(w.dir.file("cut.bmp"), bytes);
        w.answer(w.dir.file("cut.bmp"));
        w.click(f.Button3);
        const auto messages = w.takeMessages();
        QCOMPARE(messages.size(), size_t{1});
        QVERIFY2(q(messages[0]).contains("cut short"), messages[0].c_str());
        // The 97-wide picture opened first must survive both rounds, so neither kind of cut file
        // may replace the source with a partly read one.
        QCOMPARE(f.Label4->text(), q("Ширина: 97(104)"));
    }
}

// The Q_OBJECT class is defined in this source file, so the moc output has to be included after
// it; without that the test would not link.
QTEST_MAIN(PictureWindowTest)
#include "picture_window_test.moc"
