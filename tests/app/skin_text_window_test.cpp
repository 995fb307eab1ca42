// What the labels show is the text itself: skin values and file names that look like markup stay as
// they are, and skin values in Windows-1251 show as the letters they are.
#include "tests/app/window_harness.h"

#include <QFontMetrics>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

// A skin of the window's open flash whose header values are replaced by the given bytes.
std::string skinWithHeader(Window& w, const std::string& name, const std::string& skinName,
                           const std::string& flashId) {
    const std::string skin = w.dir.file(name);
    w.answer(skin);
    w.click(w.form->Button8);
    std::string text = x35::test::readText(skin);
    text.replace(text.find("SKINNAME=DEFAULT"), 16, "SKINNAME=" + skinName);
    text.replace(text.find("FLASHID=DEFAULT"), 15, "FLASHID=" + flashId);
    x35::test::writeText(skin, text);
    return skin;
}

} // namespace

class SkinTextWindowTest : public QObject {
    Q_OBJECT

private slots:
    void skinValuesThatLookLikeMarkupShowAsWritten();
    void skinValuesShowInTheirEncoding_data();
    void skinValuesShowInTheirEncoding();
};

void SkinTextWindowTest::skinValuesThatLookLikeMarkupShowAsWritten() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo();
    const std::string markup = "<b>x</b> <img src=\"missing.png\" width=400>";
    w.answer(skinWithHeader(w, "markup.skn", markup, "<i>id</i>"));
    w.click(f.Button10);
    QCOMPARE(f.Label19->text(), q("Skin Name: " + markup));
    QCOMPARE(f.Label20->text(), q("Skin Flash ID:<i>id</i>"));
    // Shown as plain text, the label needs the room of every character of it.
    QCOMPARE(f.Label19->textFormat(), Qt::PlainText);
    QVERIFY(f.Label19->width() >= QFontMetrics(f.Label19->font()).horizontalAdvance(f.Label19->text()));
    // So does every label of the form, whoever writes it.
    for (QLabel* label : f.findChildren<QLabel*>())
        if (label->pixmap().isNull())
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
    // The insertion reads the header as written and takes the skin all the same.
    w.click(f.Button5);
    QVERIFY(w.takeMessages().empty());
}

void SkinTextWindowTest::skinValuesShowInTheirEncoding_data() {
    QTest::addColumn<QByteArray>("skinName");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Windows-1251") << QByteArray("\xCC\xEE\xE9 \xF1\xEA\xE8\xED \xB9"
                                                "1")
                                  << q("Мой скин №1");
    QTest::newRow("UTF-8") << QByteArray("Мой скин №1") << q("Мой скин №1");
    QTest::newRow("ASCII") << QByteArray("Nokia look") << q("Nokia look");
}

void SkinTextWindowTest::skinValuesShowInTheirEncoding() {
    QFETCH(QByteArray, skinName);
    QFETCH(QString, shown);
    Window w;
    TForm1& f = *w.form;
    w.openDemo();
    // The two values of one header are decoded each on its own.
    w.answer(skinWithHeader(w, "named.skn", skinName.toStdString(), "\xCF\xF0\xEE\xF8\xE8\xE2\xEA\xE0"));
    w.click(f.Button10);
    QCOMPARE(f.Label19->text(), q("Skin Name: ") + shown);
    QCOMPARE(f.Label20->text(), q("Skin Flash ID:Прошивка"));
    QCOMPARE(q(f.session().skinHeader.skinName), q(skinName.toStdString())); // kept as read
    QVERIFY(w.takeMessages().empty());
}

QTEST_MAIN(SkinTextWindowTest)
#include "skin_text_window_test.moc"
