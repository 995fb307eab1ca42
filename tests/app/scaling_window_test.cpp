// The window on screens where it does not fit as designed: twice the scale on 1280 x 1024 and 1920 x 1080,
// and a 192 dpi font with scaling off. CTest runs this program once per screen (tests/app/screens); on
// the plain offscreen screen it checks the same things.
#include "tests/app/editor_support.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QToolButton>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

// The room a button or check box gives its caption, from the style, against what the caption needs.
bool captionFits(QAbstractButton* b) {
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<QCheckBox*>(b)) {
        contents = QStyle::SE_CheckBoxContents;
    } else {
        option.features = QStyleOptionButton::None;
    }
    const QRect room = b->style()->subElementRect(contents, &option, b);
    return room.width() >= b->fontMetrics().horizontalAdvance(b->text());
}

// Whether widget lies whole inside the visible part of within (both shown).
bool wholeInside(const QWidget* widget, const QWidget* within) {
    const QRect r(widget->mapTo(within->window(), QPoint(0, 0)), widget->size());
    const QRect room(within->mapTo(within->window(), QPoint(0, 0)), within->size());
    return room.contains(r);
}

} // namespace

class ScalingWindowTest : public QObject {
    Q_OBJECT

private slots:
    void everyControlAndMenuCanBeReached();
    void noCaptionIsCut();
    void theEditorFitsTheScreen();
};

void ScalingWindowTest::everyControlAndMenuCanBeReached() {
    Window w;
    MainWindow& shell = *w.shell;
    const QRect screen = shell.screen()->availableGeometry();
    qInfo("screen %dx%d, device pixel ratio %.1f", screen.width(), screen.height(),
          shell.screen()->devicePixelRatio());
    QVERIFY(shell.width() <= screen.width() && shell.height() <= screen.height());
    QVERIFY(screen.contains(shell.geometry()));
    // The menus: all three on the bar, each within the screen when it opens.
    for (QMenu* menu : {shell.fileMenu, shell.editMenu, shell.helpMenu}) {
        const QRect title = shell.menuBar()->actionGeometry(menu->menuAction());
        QVERIFY(!title.isEmpty());
        QVERIFY(shell.menuBar()->rect().contains(title));
        QVERIFY(menu->sizeHint().width() <= screen.width() && menu->sizeHint().height() <= screen.height());
    }
    // Every control: scrolled to, it is in view whole.
    QScrollArea* area = shell.scrollArea;
    const QList<QWidget*> controls = w.form->findChildren<QWidget*>(QString(), Qt::FindChildrenRecursively);
    int checked = 0;
    for (QWidget* c : controls) {
        if (!qobject_cast<QAbstractButton*>(c) && c != w.form->ListBox1 && c != w.form->ProgressBar1)
            continue;
        area->ensureWidgetVisible(c, 0, 0);
        // The bar is wider than a screen of 400 points: its parts are scrolled to in turn.
        if (c->width() > area->viewport()->width())
            QVERIFY(area->horizontalScrollBar()->maximum() >= c->width() - area->viewport()->width());
        else
            QVERIFY2(wholeInside(c, area->viewport()), c->objectName().toUtf8().constData());
        ++checked;
    }
    QVERIFY(checked >= 10);
}

void ScalingWindowTest::noCaptionIsCut() {
    Window w;
    // The form's geometry is in pixels, and so is its font, whatever the screen's dpi.
    QCOMPARE(QFontInfo(w.form->font()).pixelSize(), 11);
    for (QAbstractButton* b : w.form->findChildren<QAbstractButton*>())
        QVERIFY2(captionFits(b), b->text().toUtf8().constData());
}

void ScalingWindowTest::theEditorFitsTheScreen() {
    for (const int row : {5, 4}) { // 6_wbmp: 255 x 1, the widest; 5_wbmp: 101 x 80, the tallest
        EditorReady r;
        r.f.ListBox1->setCurrentRow(row);
        r.w.script->onModal = [&](QDialog& dialog) {
            auto& e = dynamic_cast<PictureEditor&>(dialog);
            const QRect screen = e.screen()->availableGeometry();
            QVERIFY(screen.contains(e.frameGeometry()));
            // Every control in view whole, none squeezed below what it needs to be read.
            std::vector<QWidget*> controls(e.toolButtons.begin(), e.toolButtons.end());
            for (QWidget* c : {static_cast<QWidget*>(e.writeButton), static_cast<QWidget*>(e.saveButton),
                               static_cast<QWidget*>(e.closeButton), static_cast<QWidget*>(e.zoomBox),
                               static_cast<QWidget*>(e.textEdit), static_cast<QWidget*>(e.fontBox),
                               static_cast<QWidget*>(e.fontSize), static_cast<QWidget*>(e.cursorLabel)})
                controls.push_back(c);
            for (QWidget* c : controls) {
                QVERIFY2(c->isVisible(), c->objectName().toUtf8().constData());
                QVERIFY2(wholeInside(c, &e), c->objectName().toUtf8().constData());
                QVERIFY2(c->width() >= c->minimumSizeHint().width() || c->width() >= c->minimumWidth(),
                         c->objectName().toUtf8().constData());
            }
            QVERIFY(e.textEdit->width() >= e.textEdit->fontMetrics().horizontalAdvance("text to draw"));
            // No two of them overlap.
            for (size_t i = 0; i < controls.size(); ++i)
                for (size_t j = i + 1; j < controls.size(); ++j) {
                    const QRect a(controls[i]->mapTo(&e, QPoint()), controls[i]->size());
                    const QRect b(controls[j]->mapTo(&e, QPoint()), controls[j]->size());
                    QVERIFY2(!a.intersects(b), qPrintable(controls[i]->objectName() + " and " +
                                                          controls[j]->objectName()));
                }
            auto* area = e.findChild<QScrollArea*>("canvasScroll");
            QVERIFY(area->viewport()->width() >= 48 && area->viewport()->height() >= 32);
            // The screenshot: the dialog as drawn at this size, within the screen's own pixels.
            const QImage shot = e.grab().toImage();
            QVERIFY(shot.width() <= qRound(screen.width() * shot.devicePixelRatio()));
            QVERIFY(shot.height() <= qRound(screen.height() * shot.devicePixelRatio()));
            if (const QByteArray folder = qgetenv("X35_SCREENSHOT_DIR"); !folder.isEmpty())
                shot.save(QString::fromLocal8Bit(folder) + QString("/editor-%1x%2-%3.png")
                                                              .arg(e.screen()->size().width())
                                                              .arg(e.screen()->size().height())
                                                              .arg(row));
            // The picture is drawn on at the zoom that fits, and can be reached by scrolling at any other.
            e.zoomBox->setCurrentIndex(8); // 16 times
            area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
            QVERIFY(area->horizontalScrollBar()->maximum() > 0);
            e.hide();
        };
        r.f.actions.editPicture->trigger();
        QCOMPARE(r.w.script->modals, std::vector<std::string>{"PictureEditor"});
    }
}

QTEST_MAIN(ScalingWindowTest)
#include "scaling_window_test.moc"
