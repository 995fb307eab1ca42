// Commands that cannot do their work say so and leave everything as it was: a flash whose version has no
// picture table, and the progress bar after a command that stopped part-way.
#include "tests/app/window_harness.h"

#include "skins/skin_commands.h"

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

class RefusalWindowTest : public QObject {
    Q_OBJECT

private slots:
    void picturesAndSkinsOnAnUnsupportedVersionSaySo();
    void barIsBackAtZeroAfterACommandStoppedPartWay();
};

void RefusalWindowTest::picturesAndSkinsOnAnUnsupportedVersionSaySo() {
    Window w;
    TForm1& f = *w.form;
    // Everything a later click could use: commands enabled, a skin read, a source and a flash picture.
    w.openDemo("good.bin");
    const std::string skin = w.dir.file("good.skn");
    w.answer(skin);
    w.click(f.Button8);
    w.answer(skin);
    w.click(f.Button10);
    w.clickItem(4);
    w.answer(w.dir.file("5.bmp"));
    w.click(f.Button4);
    w.answer(w.dir.file("5.bmp"));
    w.click(f.Button3);
    QVERIFY(w.takeMessages().empty());

    for (const uint8_t version : {uint8_t{0x10}, uint8_t{0x15}}) {
        // A file of its own each time: the window holds the one it opened, which no output may replace.
        const std::string old =
            w.openDemo("old-" + std::to_string(version) + ".bin", PhoneModel::C3I, version);
        QCOMPARE(w.takeMessages(), std::vector<std::string>{kUnsupportedVersionMessage});
        const uint64_t before = x35::test::fileHash(old);
        const size_t asked = w.script->asked.size();
        // "->" and "ExToSkin" do what the form has them do there (the size check first, the header
        // section alone): tests/app/form_rules_window_test.cpp.
        for (QPushButton* b : {f.Button4, f.Button5}) {
            QVERIFY(b->isEnabled());
            w.answer(w.dir.file("out.skn")); // in case a command asks: none may
            w.click(b);
            QCOMPARE(w.takeMessages(), std::vector<std::string>{kUnsupportedVersionMessage});
            w.script->answers.clear();
        }
        QCOMPARE(w.script->asked.size(), asked);
        QCOMPARE(x35::test::fileHash(old), before);
        QVERIFY(!x35::test::fileExists(w.dir.file("out.skn")));
    }
}

void RefusalWindowTest::barIsBackAtZeroAfterACommandStoppedPartWay() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    w.readDamagedSkin("20_wbmp");

    std::vector<int> positions;
    QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
    const uint64_t before = x35::test::fileHash(path);
    w.click(f.Button5);
    const auto messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY(q(messages[0]).contains("20_wbmp"));
    QCOMPARE(x35::test::fileHash(path), before);
    QVERIFY(!positions.empty());
    QCOMPARE(*std::max_element(positions.begin(), positions.end()), 4); // stopped at section 20
    QCOMPARE(f.ProgressBar1->value(), 0);
}

QTEST_MAIN(RefusalWindowTest)
#include "refusal_window_test.moc"
