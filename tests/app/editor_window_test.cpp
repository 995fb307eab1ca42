// The picture editor driven with the mouse and the keys: each tool changes exactly its pixels and never
// the padding columns, its undo stays inside it, and the ways in and out of it.
#include "tests/app/editor_support.h"

#include "pictures/picture_commands.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QWheelEvent>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

using Rows = std::vector<std::string>;

// One row of the table that eachToolChangesExactlyItsPixels runs. The use function drives an open
// editor that starts from kStart, and expected is the whole picture afterwards, a string per row
// with '#' for black and '.' for white. The strings hold only the 9 visible columns; the padding
// is compared separately.
struct ToolCase {
    const char* name;
    std::function<void(PictureEditor&)> use;
    Rows expected;
};

// As the window system hands a double-click over: a click, then a press that is also the double-click.
void doubleClick(QWidget* w, QPoint pos) {
    QTest::mouseClick(w, Qt::LeftButton, {}, pos);
    QTest::mousePress(w, Qt::LeftButton, {}, pos);
    QTest::mouseDClick(w, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(w, Qt::LeftButton, {}, pos);
}

// Format_RGB32 has no alpha, so no transparency enters the paste. A new QImage is uninitialised
// until it is filled.
QImage imageOf(int width, int height, QRgb fill) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

std::vector<ToolCase> toolCases() {
    // The returned function holds k by value because it runs long after key() has returned; a
    // reference would dangle by then.
    const auto key = [](Qt::Key k) { return [k](PictureEditor& e) { QTest::keyClick(e.canvas, k); }; };
    return {
        {"pencil stroke, left black",
         [](PictureEditor& e) {
             // No tool is triggered first, so this case and the next two also rely on a new editor
             // starting with the pencil.
             drag(e.canvas, Qt::LeftButton, {0, 4}, {8, 4});
         },
         {"#........", ".....###.", ".....#.#.", ".....###.", "#########"}},
        {"pencil, right white",
         [](PictureEditor& e) {
             click(e.canvas, Qt::RightButton, {0, 0});
         },
         {".........", ".....###.", ".....#.#.", ".....###.", "........."}},
        // A stroke that leaves the picture across the padding draws nothing there.
        {"pencil past the edge",
         [](PictureEditor& e) {
             // Row 0 turns black at columns 7 and 8 only. Columns 9 to 14 of the stroke lie beyond
             // the 9 visible ones, and the padding check of the test catches any pixel set there.
             drag(e.canvas, Qt::LeftButton, {7, 0}, {14, 0});
         },
         {"#......##", ".....###.", ".....#.#.", ".....###.", "........."}},
        {"line",
         [](PictureEditor& e) {
             e.line->trigger();
             // The line falls one row for every two columns, and halves round down the picture: x
             // = 1 gives 0.5 and lands on row 1, x = 3 gives 1.5 and lands on row 2, x = 7 gives
             // 3.5 and lands on row 4. On row 3 its pixels 5 and 6 coincide with the ring.
             drag(e.canvas, Qt::LeftButton, {0, 0}, {8, 4});
         },
         {"#........", ".##..###.", "...###.#.", ".....###.", ".......##"}},
        {"rectangle outline",
         [](PictureEditor& e) {
             e.rectangle->trigger();
             // Dragged from the bottom right to the top left, so the tool has to put the corners
             // in order itself. Both corners belong to the outline, which covers columns 0 to 3
             // and rows 0 to 4.
             drag(e.canvas, Qt::LeftButton, {3, 4}, {0, 0});
         },
         {"####.....", "#..#.###.", "#..#.#.#.", "#..#.###.", "####....."}},
        {"filled rectangle, right white",
         [](PictureEditor& e) {
             e.filledRectangle->trigger();
             // Both corners are inclusive: the drag covers 2 x 2 pixels. Three of them were ring
             // pixels and turn white; (6, 2) was white already.
             drag(e.canvas, Qt::RightButton, {5, 1}, {6, 2});
         },
         {"#........", ".......#.", ".......#.", ".....###.", "........."}},
        {"fill inside the ring",
         [](PictureEditor& e) {
             e.fill->trigger();
             // (6, 2) is the one white pixel inside the ring, so a fill that leaked through the
             // ring would show up at once.
             click(e.canvas, Qt::LeftButton, {6, 2});
         },
         {"#........", ".....###.", ".....###.", ".....###.", "........."}},
        // Side by side only, and never into the padding.
        {"fill outside the ring",
         [](PictureEditor& e) {
             e.fill->trigger();
             // The hole at (6, 2) stays white because the ring's eight black pixels close it off
             // from the white area where the fill starts.
             click(e.canvas, Qt::LeftButton, {1, 0});
         },
         {"#########", "#########", "######.##", "#########", "#########"}},
        {"fill, right white",
         [](PictureEditor& e) {
             e.fill->trigger();
             // Started on a black pixel, the fill takes the connected black area, here the whole
             // ring. The black pixel at (0, 0) does not touch it and stays.
             click(e.canvas, Qt::RightButton, {5, 2});
         },
         {"#........", ".........", ".........", ".........", "........."}},
        {"invert",
         [](PictureEditor& e) { e.invert->trigger(); },
         {".########", "#####...#", "#####.#.#", "#####...#", "#########"}},
        {"flip horizontally",
         [](PictureEditor& e) { e.flipHorizontal->trigger(); },
         {"........#", ".###.....", ".#.#.....", ".###.....", "........."}},
        {"flip vertically",
         [](PictureEditor& e) { e.flipVertical->trigger(); },
         {".........", ".....###.", ".....#.#.", ".....###.", "#........"}},
        {"shift right",
         key(Qt::Key_Right),
         {".#.......", "......###", "......#.#", "......###", "........."}},
        // The column that goes out at the right edge does not come into the padding.
        {"shift right twice",
         [](PictureEditor& e) {
             // The ring covers columns 5 to 7. The first shift brings it to 6 to 8, still whole;
             // the second would put its right side in column 9, the first padding column, so that
             // side is lost.
             QTest::keyClick(e.canvas, Qt::Key_Right);
             QTest::keyClick(e.canvas, Qt::Key_Right);
         },
         {"..#......", ".......##", ".......#.", ".......##", "........."}},
        {"shift left", key(Qt::Key_Left), {".........", "....###..", "....#.#..", "....###..", "........."}},
        {"shift up", key(Qt::Key_Up), {".....###.", ".....#.#.", ".....###.", ".........", "........."}},
        {"shift down", key(Qt::Key_Down), {".........", "#........", ".....###.", ".....#.#.", ".....###."}},
        {"select and move",
         [](PictureEditor& e) {
             e.select->trigger();
             // The first drag marks the ring, corners included. The second starts inside that
             // selection and therefore moves it, by (2, 3) - (6, 2) = 4 columns left and 1 row
             // down. The place it came from turns white.
             drag(e.canvas, Qt::LeftButton, {5, 1}, {7, 3});
             drag(e.canvas, Qt::LeftButton, {6, 2}, {2, 3});
         },
         {"#........", ".........", ".###.....", ".#.#.....", ".###....."}},
        {"select and delete",
         [](PictureEditor& e) {
             e.select->trigger();
             // The selection takes columns 6 to 8 of rows 0 to 2, so the ring loses its upper
             // right part while its left side and its bottom row stay.
             drag(e.canvas, Qt::LeftButton, {6, 0}, {8, 2});
             QTest::keyClick(e.canvas, Qt::Key_Delete);
         },
         {"#........", ".....#...", ".....#...", ".....###.", "........."}},
        // A square fits the 9 x 5 picture as 5 x 5, centred; a half-black image keeps only its wholly black
        // columns.
        {"paste fitted",
         [](PictureEditor& e) {
             // The margins are (9 - 5) / 2 = 2 columns on each side. They come out white even
             // where the old picture was black, as at (0, 0): a paste replaces the whole picture.
             QApplication::clipboard()->setImage(imageOf(10, 10, qRgb(0, 0, 0)));
             e.paste->trigger();
         },
         {"..#####..", "..#####..", "..#####..", "..#####..", "..#####.."}},
        {"paste fitted, shades white",
         [](PictureEditor& e) {
             // 18 x 10 shrinks by half to 9 x 5. Source columns 0 to 8 are black, so target column
             // 4 is made of black column 8 and white column 9. That mixture counts as white, which
             // leaves four black columns instead of five.
             QImage image = imageOf(18, 10, qRgb(255, 255, 255));
             for (int y = 0; y < 10; ++y)
                 for (int x = 0; x < 9; ++x)
                     image.setPixel(x, y, qRgb(0, 0, 0));
             QApplication::clipboard()->setImage(image);
             e.paste->trigger();
         },
         {"####.....", "####.....", "####.....", "####.....", "####....."}},
    };
}

} // namespace

class EditorWindowTest : public QObject {
    Q_OBJECT

private slots:
    void eachToolChangesExactlyItsPixels();
    void textIsDrawnInPureBlackWithoutAntialiasing();
    void pasteDitheredHoldsOnlyBlackAndWhiteInsideTheFit();
    void editorUndoIsItsOwnAndNeverTheDumps();
    void zoomStepsWithKeysAndWheelAndFits();
    void editorOpensOnThePictureFromEveryWayIn();
    void editPictureIsEnabledExactlyWhenImportCouldWrite();
    void closingWithUnwrittenEditsAsks();
};

void EditorWindowTest::eachToolChangesExactlyItsPixels() {
    for (const ToolCase& c : toolCases()) {
        // A new window and dump for each case, so no tool choice, selection or edit carries over
        // into the next one.
        EditorReady r;
        const std::vector<uint8_t> dump = x35::test::readFile(r.path);
        // Copied out of the editor so that they can be checked after it has closed. A QCOMPARE
        // that fails inside the lambda returns from the lambda alone; rows then stays empty and
        // the comparison below fails the case as well.
        Rows rows;
        std::vector<uint8_t> padding;
        r.edit([&](PictureEditor& e) {
            QCOMPARE(rowsOf(e.picture()), kStart);
            c.use(e);
            rows = rowsOf(e.picture());
            padding = paddingOf(e.picture());
            e.hide(); // unwritten: discarded
        });
        std::string seen;
        for (const std::string& row : rows)
            seen += row + " ";
        // All cases share one test function, so the message has to name the case. The first
        // failure returns and the cases after it are not run.
        QVERIFY2(rows == c.expected, (std::string(c.name) + ": " + seen).c_str());
        QVERIFY2(padding == std::vector<uint8_t>(std::begin(kPadding), std::end(kPadding)), c.name);
        // The tools work on the editor's own copy; without "Write to Flash" the file must stay the
        // same byte for byte.
        QVERIFY2(x35::test::readFile(r.path) == dump, c.name);
        QVERIFY2(r.w.takeMessages().empty(), c.name);
    }
}

void EditorWindowTest::textIsDrawnInPureBlackWithoutAntialiasing() {
    EditorReady r;
    r.edit([&](PictureEditor& e) {
        e.text->trigger();
        e.textEdit->setText("HI");
        e.fontBox->setCurrentFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
        e.fontSize->setValue(5);
        // A copy of the picture, not a view of it: the later comparisons need the state from
        // before the click.
        const EditedPicture before = e.picture();
        click(e.canvas, Qt::LeftButton, {1, 0});
        const EditedPicture after = e.picture();
        int turned = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.pixels.width; ++x) {
                // The loop runs over pixels.width, padding included, so a glyph that reaches past
                // the visible columns is caught too. Antialiased edges would appear here as greys.
                const uint32_t now = after.pixels.pixel(x, y);
                QVERIFY(now == kBlack || now == kWhite);
                if (now != before.pixels.pixel(x, y)) {
                    // Only black comes in, only right of and below the point clicked.
                    QCOMPARE(now, kBlack);
                    QVERIFY(x >= 1 && x < after.width);
                    ++turned;
                }
            }
        // Without this the test would also pass if no text were drawn at all.
        QVERIFY(turned > 0);
        QCOMPARE(paddingOf(after), std::vector<uint8_t>(std::begin(kPadding), std::end(kPadding)));
        // The right button draws the same glyphs in white.
        click(e.canvas, Qt::RightButton, {1, 0});
        // Looks only at the pixels that the first click turned black. Each must now be white,
        // which holds only if the second click drew the same glyphs in the same place.
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width; ++x)
                if (after.pixels.pixel(x, y) != before.pixels.pixel(x, y))
                    QCOMPARE(e.picture().pixels.pixel(x, y), kWhite);
        e.hide();
    });
}

void EditorWindowTest::pasteDitheredHoldsOnlyBlackAndWhiteInsideTheFit() {
    EditorReady r;
    r.edit([&](PictureEditor& e) {
        QApplication::clipboard()->setImage(imageOf(10, 10, qRgb(128, 128, 128)));
        e.pasteDithered->trigger();
        const Rows rows = rowsOf(e.picture());
        int black = 0;
        for (const std::string& row : rows) {
            QVERIFY(row.find('?') == std::string::npos);
            // The fit is columns 2 to 6; white around it, as the margins of a fit are.
            QCOMPARE(row.substr(0, 2), std::string(".."));
            QCOMPARE(row.substr(7), std::string(".."));
            // Counted over whole rows, though the checks above have already shown that the margins
            // hold no black.
            black += static_cast<int>(std::count(row.begin(), row.end(), '#'));
        }
        // Half grey: some of the 25 pixels black, not all.
        QVERIFY(black > 5 && black < 20);
        QCOMPARE(paddingOf(e.picture()), std::vector<uint8_t>(std::begin(kPadding), std::end(kPadding)));
        // An empty clipboard is said, and changes nothing.
        QApplication::clipboard()->clear();
        const EditedPicture before = e.picture();
        e.paste->trigger();
        QCOMPARE(e.picture(), before);
        e.hide();
    });
    // Exactly one message, so the dithered paste before it was silent.
    QCOMPARE(r.w.takeMessages(), std::vector<std::string>{"The clipboard holds no picture to paste."});
}

void EditorWindowTest::editorUndoIsItsOwnAndNeverTheDumps() {
    EditorReady r;
    const std::vector<uint8_t> dump = x35::test::readFile(r.path);
    r.edit([&](PictureEditor& e) {
        drag(e.canvas, Qt::LeftButton, {0, 4}, {8, 4});
        // The test moves between three states: kStart, stroked and inverted. The stroke is made of
        // several mouse events yet must count as one edit, because a single Ctrl+Z later takes it
        // back whole.
        const EditedPicture stroked = e.picture();
        e.invert->trigger();
        const EditedPicture inverted = e.picture();
        QTest::keyClick(e.canvas, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(e.picture(), stroked);
        QTest::keyClick(e.canvas, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(rowsOf(e.picture()), kStart);
        QVERIFY(!e.undo->isEnabled());
        // Undoing everything leaves nothing to write, so the editor no longer counts as edited.
        QVERIFY(!e.hasUnwrittenEdits());
        // Past the first edit, Ctrl+Z reaches nothing else: not the window's undo, not the dump.
        QTest::keyClick(e.canvas, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(rowsOf(e.picture()), kStart);
        // Ctrl+Shift+Z and Ctrl+Y are both redo; each is used for one of the two steps.
        QTest::keyClick(e.canvas, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(e.picture(), stroked);
        QTest::keyClick(e.canvas, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(e.picture(), inverted);
        // A new edit drops what could be redone.
        QTest::keyClick(e.canvas, Qt::Key_Z, Qt::ControlModifier);
        // The undo just before has made the inversion redoable again, so there is something for
        // this shift to drop.
        QTest::keyClick(e.canvas, Qt::Key_Left);
        QVERIFY(!e.redo->isEnabled());
        e.hide();
    });
    // The window's own undo asks before it acts, so an empty list of questions shows that none of
    // the keys reached it.
    QVERIFY(r.w.script->questions.empty());
    QVERIFY(r.w.takeMessages().empty());
    QCOMPARE(x35::test::readFile(r.path), dump);
}

void EditorWindowTest::zoomStepsWithKeysAndWheelAndFits() {
    EditorReady r;
    r.f.ListBox1->setCurrentRow(4); // 5_wbmp: 101 x 80, padded to 104
    r.edit([&](PictureEditor& e) {
        QCOMPARE(e.zoom(), 8);
        // The canvas shows the padding columns as well: its width is 104 pixels times the zoom,
        // not 101.
        QCOMPARE(e.canvas->size(), QSize(104 * 8, 80 * 8));
        QTest::keyClick(e.canvas, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(e.zoom(), 12);
        // On many keyboards plus is Shift and the equals key, so Ctrl with the unshifted key has
        // to zoom in too.
        QTest::keyClick(e.canvas, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(e.zoom(), 16);
        QTest::keyClick(e.canvas, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(e.zoom(), 16); // the largest
        QTest::keyClick(e.canvas, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(e.zoom(), 12);
        const auto wheel = [&](int delta) {
            const QPointF p(10, 10);
            // Only the angle delta is set, as for a plain mouse wheel; 120 is one notch of it.
            // Control is held because this is the zooming wheel.
            QWheelEvent event(p, e.canvas->mapToGlobal(p), {}, {0, delta}, Qt::NoButton, Qt::ControlModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(e.canvas, &event);
        };
        wheel(-120);
        QCOMPARE(e.zoom(), 8);
        wheel(120);
        QCOMPARE(e.zoom(), 12);
        // Ten notches are more than there are steps below 12, so this also checks that the zoom
        // stops at 1.
        for (int i = 0; i < 10; ++i)
            wheel(-120);
        QCOMPARE(e.zoom(), 1);
        QCOMPARE(e.canvas->size(), QSize(104, 80));
        // Fit: the largest zoom that shows the picture whole in the view.
        e.zoomBox->setCurrentIndex(0);
        const QSize room = e.findChild<QScrollArea*>("canvasScroll")->viewport()->size();
        QVERIFY(e.canvas->width() <= room.width() && e.canvas->height() <= room.height());
        // The line above shows that the picture fits; this one shows that no larger zoom would.
        // Either the zoom is at its limit of 16, or one more would overflow a side. In a view of
        // 700 x 500, 6 fits with 624 x 480 and 7 fails with a width of 728.
        QVERIFY(e.zoom() == 16 || (e.zoom() + 1) * 104 > room.width() || (e.zoom() + 1) * 80 > room.height());
        // The cursor's pixel is shown.
        e.zoomBox->setCurrentIndex(4); // 4 times
        // The 4 given to at() must be the zoom chosen just above, since it turns picture pixels
        // into canvas positions. No button is down, so the move draws nothing.
        mouse(e.canvas, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, at({7, 3}, 4));
        QCOMPARE(e.cursorLabel->text(), QString("x 7, y 3"));
        e.hide();
    });
}

void EditorWindowTest::editorOpensOnThePictureFromEveryWayIn() {
    EditorReady r;
    std::vector<std::string> titles;
    std::vector<Picture> pictures;
    r.w.script->onModal = [&](QDialog& dialog) {
        auto& e = dynamic_cast<PictureEditor&>(dialog);
        titles.push_back(e.windowTitle().remove("[*]").toStdString());
        // Opened at "Fit": the largest zoom that shows the picture whole.
        const QSize room = e.findChild<QScrollArea*>("canvasScroll")->viewport()->size();
        const QSize side(e.picture().pixels.width, e.picture().height());
        QCOMPARE(e.zoomBox->currentIndex(), 0);
        QVERIFY(e.zoom() * side.width() <= room.width() && e.zoom() * side.height() <= room.height());
        QVERIFY(e.zoom() == 16 || (e.zoom() + 1) * side.width() > room.width() ||
                (e.zoom() + 1) * side.height() > room.height());
        QVERIFY(e.zoom() > 1);
        pictures.push_back(e.picture().pixels);
        e.hide();
    };
    const auto expected = [&](size_t k) {
        return DrawFlashPicture(*r.f.session().flash(), r.f.session().table.at(k));
    };
    // The menu; Enter in the list; a double-click on an item; a double-click on the flash view.
    r.f.actions.editPicture->trigger();
    r.f.ListBox1->setFocus();
    r.f.ListBox1->setCurrentRow(1);
    QTest::keyClick(r.f.ListBox1, Qt::Key_Return);
    QListWidgetItem* item = r.f.ListBox1->item(9);
    r.f.ListBox1->scrollToItem(item);
    doubleClick(r.f.ListBox1->viewport(), r.f.ListBox1->visualItemRect(item).center());
    r.w.clickItem(4);
    r.f.ListBox1->currentItem()->setSelected(false);
    doubleClick(r.f.Image2, {5, 5});
    r.w.script->onModal = nullptr;
    QCOMPARE(titles, (std::vector<std::string>{"Edit 3_wbmp", "Edit 2_wbmp", "Edit 10_wbmp", "Edit 5_wbmp"}));
    QCOMPARE(pictures.size(), size_t{4});
    QCOMPARE(pictures[0], expected(2));
    QCOMPARE(pictures[1], expected(1));
    QCOMPARE(pictures[2], expected(9));
    QCOMPARE(pictures[3], expected(4));
    QVERIFY(r.w.takeMessages().empty());
}

void EditorWindowTest::editPictureIsEnabledExactlyWhenImportCouldWrite() {
    Window w;
    TForm1& f = *w.form;
    QVERIFY(!f.actions.editPicture->isEnabled());
    QVERIFY(!f.actions.history->isEnabled());
    w.openDemo();
    QVERIFY(f.actions.history->isEnabled());
    QVERIFY(!f.actions.editPicture->isEnabled()); // nothing selected yet
    w.clickItem(4);
    QVERIFY(f.actions.editPicture->isEnabled());
    w.clickItem(6); // 7_wbmp: 0 x 16, no pixels
    QVERIFY(!f.actions.editPicture->isEnabled());
    // A double-click on it opens nothing, and says why.
    QListWidgetItem* item = f.ListBox1->item(6);
    doubleClick(f.ListBox1->viewport(), f.ListBox1->visualItemRect(item).center());
    QCOMPARE(w.takeMessages(), std::vector<std::string>{"7_wbmp has no pixels to edit."});
    // No dialog was opened at all; the refusal comes before the editor does, not from inside it.
    QVERIFY(w.script->modals.empty());
    w.clickItem(1);
    QVERIFY(f.actions.editPicture->isEnabled());
    // A flash below the supported version leaves "->" enabled but nothing to write to.
    w.openDemo("old.bin", PhoneModel::C3I, 0x15);
    w.takeMessages();
    QVERIFY(!f.actions.editPicture->isEnabled());
    // The history needs only an open flash, while editing also needs one that can be written.
    QVERIFY(f.actions.history->isEnabled());
}

void EditorWindowTest::closingWithUnwrittenEditsAsks() {
    EditorReady r;
    const std::vector<uint8_t> dump = x35::test::readFile(r.path);
    // Nothing edited: closes without a question.
    r.edit([&](PictureEditor& e) {
        e.closeButton->click();
        QVERIFY(!e.isVisible());
    });
    QVERIFY(r.w.script->chooseTexts.empty());
    // Stay, then Discard: nothing written.
    r.w.script->choices = {2, 1};
    r.edit([&](PictureEditor& e) {
        click(e.canvas, Qt::LeftButton, {4, 4});
        e.closeButton->click();
        QVERIFY(e.isVisible());
        QVERIFY(e.hasUnwrittenEdits());
        // Escape goes to the dialog itself and must ask the same question as the Close button; the
        // second answer, Discard, lets it close.
        QTest::keyClick(&e, Qt::Key_Escape);
        QVERIFY(!e.isVisible());
    });
    QCOMPARE(r.w.script->chooseTexts,
             (std::vector<std::string>(2, "3_wbmp has edits that are not written to the flash.")));
    QCOMPARE(x35::test::readFile(r.path), dump);
    // Write: written, then closed.
    r.w.script->choices = {0};
    r.edit([&](PictureEditor& e) {
        // The dot has to be drawn again, because the earlier one was discarded and each editor
        // starts from what the flash holds. (4, 4) is white in kStart, so the click is a real
        // change.
        click(e.canvas, Qt::LeftButton, {4, 4});
        e.closeButton->click();
        QVERIFY(!e.isVisible());
    });
    QVERIFY(x35::test::readFile(r.path) != dump);
    // Read from the window's session after the editor has closed, to show that the main window has
    // taken over the written picture.
    const Picture shown = r.f.session().flashPicture;
    QCOMPARE(shown.pixel(4, 4), kBlack);
    QVERIFY(r.w.takeMessages().empty());
}

QTEST_MAIN(EditorWindowTest)
#include "editor_window_test.moc"
