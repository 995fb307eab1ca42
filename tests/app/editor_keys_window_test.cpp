// The editor as it is used all day: one tool state whatever chooses the tool, the keyboard and the screen
// reader, the zoom around the mouse, the view following a stroke, the outline of what a click changes, and
// the zoom it starts at.
#include "tests/app/editor_support.h"

#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QAccessibleActionInterface>
#include <QFontComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

QToolButton* buttonOf(PictureEditor& e, QAction* action) {
    for (QToolButton* b : e.toolButtons)
        if (b->defaultAction() == action)
            return b;
    return nullptr;
}

// The next widget Tab reaches from w inside the dialog.
QWidget* nextByTab(QWidget* w) {
    QWidget* next = w->nextInFocusChain();
    while (next != w && (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisibleTo(w->window()) ||
                         !next->isEnabled() || next->focusProxy()))
        next = next->nextInFocusChain();
    return next;
}

// The pixel of the canvas under a point of the view.
QPoint pixelUnder(PictureEditor& e, QScrollArea* area, QPoint inView) {
    const QPoint p = e.canvas->mapFrom(area->viewport(), inView);
    return {p.x() / e.zoom(), p.y() / e.zoom()};
}

} // namespace

class EditorKeysTest : public QObject {
    Q_OBJECT

private slots:
    void aToolChosenDuringAStrokeIsTheNextStrokes_data();
    void aToolChosenDuringAStrokeIsTheNextStrokes();
    void everyCommandHasItsKeyAndTabFollowsTheDialog();
    void zoomKeepsThePixelUnderTheMouse();
    void aStrokeAtTheEdgeScrollsTheView();
    void theOutlineShowsWhatAClickChanges();
    void startsAtTheLargestZoomTheScreenHasRoomFor();
    void aPhotoIsPastedAndALargerPictureIsSaidWithItsSize();
};

void EditorKeysTest::aToolChosenDuringAStrokeIsTheNextStrokes_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("key") << "key";
    QTest::newRow("tool bar") << "tool bar";
    QTest::newRow("screen reader") << "screen reader";
}

void EditorKeysTest::aToolChosenDuringAStrokeIsTheNextStrokes() {
    QFETCH(QString, how);
    EditorReady r;
    r.edit([&](PictureEditor& e) {
        // A freehand stroke from (0,1) down to (2,3), the line tool chosen in the middle of it.
        mouse(e.canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at({0, 1}));
        mouse(e.canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at({0, 3}));
        if (how == "key") {
            QTest::keyClick(&e, Qt::Key_L);
        } else if (how == "tool bar") {
            buttonOf(e, e.line)->click();
        } else {
            QAccessibleInterface* button = QAccessible::queryAccessibleInterface(buttonOf(e, e.line));
            QVERIFY(button && button->actionInterface());
            const QStringList names = button->actionInterface()->actionNames();
            button->actionInterface()->doAction(names.contains(QAccessibleActionInterface::toggleAction())
                                                    ? QAccessibleActionInterface::toggleAction()
                                                    : QAccessibleActionInterface::pressAction());
        }
        QVERIFY(e.line->isChecked());
        QCOMPARE(e.canvas->tool(), EditCanvas::Tool::Line);
        mouse(e.canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at({2, 3}));
        mouse(e.canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at({2, 3}));
        // Freehand to the end: the pencil's path down and along, not a line from start to end.
        QCOMPARE(rowsOf(e.picture())[2].substr(0, 3), std::string("#.."));
        QCOMPARE(rowsOf(e.picture())[3].substr(0, 3), std::string("###"));
        // The next stroke is a line: down to the bottom row and up again, only the line from its start.
        mouse(e.canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at({0, 4}));
        mouse(e.canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at({8, 4}));
        mouse(e.canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at({8, 0}));
        mouse(e.canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at({8, 0}));
        QCOMPARE(rowsOf(e.picture())[4], std::string("#........"));
        QCOMPARE(rowsOf(e.picture())[0], std::string("#......##"));
    });
}

void EditorKeysTest::everyCommandHasItsKeyAndTabFollowsTheDialog() {
    EditorReady r;
    r.edit([&](PictureEditor& e) {
        // The flips have keys of their own, as the tools do.
        QTest::keyClick(&e, Qt::Key_H, Qt::ShiftModifier);
        QCOMPARE(rowsOf(e.picture())[0], std::string("........#"));
        QTest::keyClick(&e, Qt::Key_V, Qt::ShiftModifier);
        QCOMPARE(rowsOf(e.picture())[4], std::string("........#"));
        // The buttons' mnemonics (a button pressed by its key shows itself pressed a moment first): Alt+S
        // asks for a file (cancelled), Alt+W writes.
        const size_t asked = r.w.script->asked.size();
        r.w.cancel();
        QTest::keyClick(&e, Qt::Key_S, Qt::AltModifier);
        QTRY_COMPARE(r.w.script->asked.size(), asked + 1);
        QCOMPARE(r.w.script->asked.back().name, r.f.SavePictureDialog1.name);
        QTest::keyClick(&e, Qt::Key_W, Qt::AltModifier);
        QTRY_VERIFY(!e.hasUnwrittenEdits());
        QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});

        // Tab: the tool buttons in their rows, the text settings, the zoom, the picture, the buttons.
        std::vector<QWidget*> expected(e.toolButtons.begin(), e.toolButtons.end());
        for (QWidget* w : {static_cast<QWidget*>(e.textEdit), static_cast<QWidget*>(e.fontBox),
                           static_cast<QWidget*>(e.fontSize), static_cast<QWidget*>(e.zoomBox),
                           static_cast<QWidget*>(e.canvas), static_cast<QWidget*>(e.saveButton),
                           static_cast<QWidget*>(e.closeButton)})
            expected.push_back(w);
        // Tab passes what is disabled: "Write to Flash" with nothing left to write, "Redo".
        std::erase_if(expected, [](QWidget* w) { return !w->isEnabled(); });
        QWidget* w = expected.front();
        for (size_t i = 1; i < expected.size(); ++i) {
            QWidget* next = nextByTab(w);
            QVERIFY2(next == expected[i] || next->focusProxy() == expected[i] ||
                         expected[i]->isAncestorOf(next),
                     qPrintable(next->objectName() + " after " + w->objectName() + ", not " +
                                expected[i]->objectName()));
            w = expected[i];
        }
        for (size_t i = 1; i < e.toolButtons.size(); ++i) // reading order: left to right, row by row
            QVERIFY(e.toolButtons[i]->y() > e.toolButtons[i - 1]->y() ||
                    e.toolButtons[i]->x() > e.toolButtons[i - 1]->x());
        // Names for a screen reader.
        QVERIFY(QAccessible::queryAccessibleInterface(e.canvas)->text(QAccessible::Name).contains("3_wbmp"));
        QVERIFY(QAccessible::queryAccessibleInterface(e.preview)->text(QAccessible::Name).contains("1:1"));
        e.hide();
    });
}

void EditorKeysTest::zoomKeepsThePixelUnderTheMouse() {
    EditorReady r;
    r.w.clickItem(4); // 5_wbmp, 101 x 80: larger than the view from 8 times on
    r.edit([&](PictureEditor& e) {
        auto* area = e.findChild<QScrollArea*>("canvasScroll");
        e.zoomBox->setCurrentIndex(7); // 12 times
        area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum() / 2);
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
        const QPoint inView(area->viewport()->width() / 3, area->viewport()->height() / 4);
        const QPoint pixel = pixelUnder(e, area, inView);
        mouse(e.canvas, QEvent::MouseMove, Qt::NoButton, Qt::NoButton,
              e.canvas->mapFrom(area->viewport(), inView));
        e.zoomIn->trigger(); // Ctrl+plus
        QCOMPARE(e.zoom(), 16);
        QCOMPARE(pixelUnder(e, area, inView), pixel);
        e.zoomOut->trigger();
        QCOMPARE(pixelUnder(e, area, inView), pixel);
        // With the mouse away: around the view's centre.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(e.canvas, &leave);
        const QPoint centre = area->viewport()->rect().center();
        const QPoint middle = pixelUnder(e, area, centre);
        e.zoomIn->trigger();
        QVERIFY((pixelUnder(e, area, centre) - middle).manhattanLength() <= 1);
    });
}

void EditorKeysTest::aStrokeAtTheEdgeScrollsTheView() {
    EditorReady r;
    r.w.clickItem(4);
    r.edit([&](PictureEditor& e) {
        auto* area = e.findChild<QScrollArea*>("canvasScroll");
        e.zoomBox->setCurrentIndex(8); // 16 times
        QScrollBar* h = area->horizontalScrollBar();
        h->setValue(0);
        QVERIFY(h->maximum() > 0);
        const int right = area->viewport()->width();
        const int y = e.canvas->mapFrom(area->viewport(), QPoint(0, 20)).y();
        mouse(e.canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {right - 40, y});
        // The mouse goes past the view's right edge: the view follows it.
        mouse(e.canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {right + 30, y});
        const int followed = h->value();
        QVERIFY(followed > 0);
        // Held there, the view goes on scrolling and the stroke with it.
        QTRY_VERIFY(h->value() > followed + 2 * e.zoom());
        mouse(e.canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton,
              e.canvas->mapFrom(area->viewport(), QPoint(right + 30, 20)));
        // Row 1 is white inside the picture's border: black now beyond what the view showed at first.
        const int row = y / e.zoom();
        bool reached = false;
        for (int x = right / e.zoom() + 2; x < e.picture().width - 1; ++x)
            reached = reached || e.picture().isBlack({x, row});
        QVERIFY(reached);
    });
}

void EditorKeysTest::theOutlineShowsWhatAClickChanges() {
    EditorReady r;
    r.edit([&](PictureEditor& e) {
        QCOMPARE(e.canvas->outline(), QRect());
        mouse(e.canvas, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, at({3, 2}));
        QCOMPARE(e.canvas->outline(), QRect(3, 2, 1, 1));
        // Drawn: its edge is neither black, white nor the grid.
        const QImage shown = e.canvas->grab().toImage();
        const QColor edge = shown.pixelColor(QPoint(3 * kZoom, 2 * kZoom) * shown.devicePixelRatio());
        QVERIFY2(edge.red() != edge.green() || edge.green() != edge.blue(), qPrintable(edge.name()));
        // The text tool: the box the text would cover there.
        e.textEdit->setText("Hi");
        e.text->trigger();
        const QRect box = e.canvas->outline();
        QVERIFY(box.width() > 1 && box.height() > 1);
        QVERIFY(box.left() >= 3 && box.top() >= 2);
        QVERIFY(e.picture().drawable().contains(box));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(e.canvas, &leave);
        QCOMPARE(e.canvas->outline(), QRect());
    });
}

void EditorKeysTest::startsAtTheLargestZoomTheScreenHasRoomFor() {
    for (const int row : {4, 5}) { // 5_wbmp, 101 x 80; 6_wbmp, 255 x 1
        EditorReady r;
        r.f.ListBox1->setCurrentRow(row);
        r.w.script->onModal = [&](QDialog& dialog) {
            auto& e = dynamic_cast<PictureEditor&>(dialog);
            QCOMPARE(e.zoomBox->currentIndex(), 0); // "Fit"
            const QSize picture(e.picture().pixels.width, e.picture().height());
            const QSize view = e.findChild<QScrollArea*>("canvasScroll")->viewport()->size();
            const QRect screen = e.screen()->availableGeometry();
            QVERIFY(screen.contains(e.frameGeometry()));
            if (row == 4) {
                // Whole, and one step more would not fit the screen.
                QVERIFY(picture.width() * e.zoom() <= view.width() && picture.height() * e.zoom() <= view.height());
                const QSize chrome = e.size() - view;
                QVERIFY(picture.width() * (e.zoom() + 1) + chrome.width() > screen.width() ||
                        picture.height() * (e.zoom() + 1) + chrome.height() > screen.height() || e.zoom() == 16);
            } else {
                // A strip of one row is not a line two pixels high.
                QVERIFY2(e.zoom() * picture.height() >= 16, qPrintable(QString::number(e.zoom())));
            }
            e.hide();
        };
        r.f.actions.editPicture->trigger();
    }
}

namespace {

// A black picture as another program hands it over: PNG bytes, decoded only by whoever takes it. One bit a
// pixel keeps even 51 megapixels small here.
void offerPng(int width, int height) {
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(1);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, "PNG"));
    auto* mime = new QMimeData;
    mime->setData("image/png", png);
    QApplication::clipboard()->setMimeData(mime);
}

} // namespace

void EditorKeysTest::aPhotoIsPastedAndALargerPictureIsSaidWithItsSize() {
    EditorReady r;
    r.edit([&](PictureEditor& e) {
        offerPng(9000, 5000); // 45 megapixels, the shape of the picture
        e.paste->trigger();
        QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
        for (const std::string& row : rowsOf(e.picture()))
            QCOMPARE(row, std::string("#########"));
        e.undo->trigger();
        offerPng(10000, 5100);
        const EditedPicture before = e.picture();
        e.paste->trigger();
        QCOMPARE(e.picture(), before);
        QCOMPARE(r.w.takeMessages(),
                 std::vector<std::string>{"The clipboard's picture is too large to paste: 10000 × 5100 pixels "
                                          "(51.0 megapixels; at most 50)."});
        QApplication::clipboard()->clear();
    });
}

QTEST_MAIN(EditorKeysTest)
#include "editor_keys_window_test.moc"
