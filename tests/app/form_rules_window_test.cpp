// The form's own rules where the window's additions could bend them: what the redraw after a write says,
// which command writes the CRC labels, the enabling after an "Open Flash" that failed, and the commands on
// a flash whose version has no picture table.
#include "tests/app/ready_window.h"

#include "flash/crc_pass.h"
#include "skins/skin_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

// A block table whose first range starts at an odd offset: no pair can be computed from it.
void damageCrcTable(const std::string& path) {
    x35::test::patchFile(path, kCrcTableOffset, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

void makeStale(const std::string& path) {
    x35::test::patchFile(path, kStoredCrcOffset, {0x00, 0x00, 0xAB, 0x00});
}

// Holds an exclusive lock on a file, as another x35skin holding it open would.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        if (m_fd >= 0)
            m_held = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

} // namespace

class FormRulesTest : public QObject {
    Q_OBJECT

private slots:
    void writeWithoutPassSaysOnlyWhatItDid_data();
    void writeWithoutPassSaysOnlyWhatItDid();
    void crcLabelsChangeOnlyByThePass();
    void failedOpenKeepsWhatNeedsNoFlash_data();
    void failedOpenKeepsWhatNeedsNoFlash();
    void unsupportedVersionExportsTheHeaderAndChecksTheSizeFirst();
    void clickThatOnlySelectsSaysNothingOfWrites();
};

void FormRulesTest::writeWithoutPassSaysOnlyWhatItDid_data() {
    QTest::addColumn<bool>("skin");
    QTest::newRow("->") << false;
    QTest::newRow("Insert To Flash") << true;
}

void FormRulesTest::writeWithoutPassSaysOnlyWhatItDid() {
    QFETCH(bool, skin);
    ReadyWindow r(skin);
    // The damaged table, opened again so that the window reads it as it is.
    damageCrcTable(r.path);
    r.w.openFlash(r.path);
    QCOMPARE(r.w.takeMessages().size(), size_t{1}); // the pass of "Open Flash" says the table is damaged
    const QString crcInFlash = r.f.Label13->text();
    takeBlackSource(r.w);
    r.f.CheckBox1->setChecked(false);
    const std::vector<uint8_t> before = x35::test::readFile(r.path);
    r.w.click(skin ? r.f.Button5 : r.f.Button1);
    // Written, and nothing said: no pass ran, so there is nothing about the CRC to say.
    QVERIFY(x35::test::readFile(r.path) != before);
    QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
    QCOMPARE(r.f.Label13->text(), crcInFlash);
    if (!skin)
        QCOMPARE(r.f.session().flashPicture, r.f.session().source);
}

void FormRulesTest::crcLabelsChangeOnlyByThePass() {
    ReadyWindow r(true);
    const QStringList shown = {r.f.Label13->text(), r.f.Label14->text()};
    r.f.CheckBox1->setChecked(false);
    // "->" leaves the pair stale in the file; the labels still show what the last pass found.
    r.w.click(r.f.Button1);
    QVERIFY(!CheckCrc(*r.f.session().flash()).matches);
    QCOMPARE((QStringList{r.f.Label13->text(), r.f.Label14->text()}), shown);
    r.w.click(r.f.Button5);
    QCOMPARE(r.w.takeMessages(), std::vector<std::string>{});
    QCOMPARE((QStringList{r.f.Label13->text(), r.f.Label14->text()}), shown);
    // The pass, and only the pass, writes them.
    r.w.click(r.f.Button2);
    const CrcResult now = CheckCrc(*r.f.session().flash());
    QVERIFY(now.matches);
    QCOMPARE(r.f.Label14->text(), q(storedCrcLabel(now)));
    QVERIFY(r.f.Label14->text() != shown[1]);
}

void FormRulesTest::failedOpenKeepsWhatNeedsNoFlash_data() {
    QTest::addColumn<QString>("why");
    QTest::newRow("missing") << "missing";
    QTest::newRow("too short") << "short";
    QTest::newRow("locked") << "locked";
}

void FormRulesTest::failedOpenKeepsWhatNeedsNoFlash() {
    QFETCH(QString, why);
    for (const bool supportedBefore : {false, true}) {
        Window w;
        TForm1& f = *w.form;
        if (supportedBefore)
            w.openDemo("good.bin");
        const std::string path = w.dir.file("bad.bin");
        if (why == "short")
            x35::test::writeFile(path, std::vector<uint8_t>(0x1000, 0x24));
        else if (why == "locked")
            x35::test::makeDemoFlash(w.dir, "bad.bin");
        const HeldLock lock(path);
        QVERIFY(why != "locked" || lock.held());
        w.takeMessages();
        w.openFlash(path);
        QCOMPARE(w.takeMessages().size(), size_t{1});
        QVERIFY(!f.session().flash());
        // Only what reaches the flash follows the flash.
        for (QWidget* c : {static_cast<QWidget*>(f.Button1), static_cast<QWidget*>(f.Button2),
                           static_cast<QWidget*>(f.Button4), static_cast<QWidget*>(f.Button5),
                           static_cast<QWidget*>(f.Button8), static_cast<QWidget*>(f.ListBox1)})
            QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
        QCOMPARE(f.Button3->isEnabled(), supportedBefore);
        QCOMPARE(f.Button10->isEnabled(), supportedBefore);
        QVERIFY(f.Button7->isEnabled() && f.CheckBox1->isEnabled());
        if (supportedBefore) {
            // Both work without a flash: a picture opens, a skin's header is read.
            w.cancel();
            w.click(f.Button3);
            QCOMPARE(f.Label4->text(), q("Ширина: 0(0)"));
            w.answer(w.dir.file("none.skn"));
            w.click(f.Button10);
            QCOMPARE(f.Label19->text(), q("Skin Name: "));
            QCOMPARE(w.takeMessages(), std::vector<std::string>{});
        }
    }
}

void FormRulesTest::unsupportedVersionExportsTheHeaderAndChecksTheSizeFirst() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo("good.bin");
    w.clickItem(k101x80);
    const std::string old = w.openDemo("old.bin", PhoneModel::S35, 0x10);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{kUnsupportedVersionMessage});
    const std::vector<uint8_t> before = x35::test::readFile(old);

    // An empty list: the header section alone, with the open flash's hard ID and version.
    const std::string skin = w.dir.file("old.skn");
    w.answer(skin);
    w.click(f.Button8);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{});
    const std::string text = x35::test::readText(skin);
    QVERIFY2(x35::test::contains(text, "[SIEMENS SKIN ID]"), text.c_str());
    QVERIFY2(!x35::test::contains(text, "[1]"), text.c_str());
    const SkinHeader header = ReadSkinHeader(skin);
    QCOMPARE(q(header.hardId), q("S35"));
    QCOMPARE(q(header.softVersion), q("10"));

    // "->": the size check and its message first; there is no entry to write over.
    w.cancel();
    w.click(f.Button3); // the source shrinks to nothing; the flash view still holds 5_wbmp of good.bin
    w.takeMessages();
    w.click(f.Button1);
    QCOMPARE(w.takeMessages(), (std::vector<std::string>{kSizeMismatchMessage, kNoSelectionMessage}));
    QVERIFY(x35::test::readFile(old) == before);
}

void FormRulesTest::clickThatOnlySelectsSaysNothingOfWrites() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    makeStale(path); // another program changes the dump
    w.clickItem(3);
    const std::vector<std::string> said = w.takeMessages();
    QCOMPARE(said.size(), size_t{1});
    QVERIFY2(x35::test::contains(said[0], "since it was read here"), said[0].c_str());
    QVERIFY2(!x35::test::contains(said[0], "written"), said[0].c_str());
    // Read again; the next click draws.
    w.clickItem(3);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{});
    QCOMPARE(f.Label10->text(), q("Номер: 4_wbmp"));
}

QTEST_MAIN(FormRulesTest)
#include "form_rules_window_test.moc"
