// The skin side of the window: "ExToSkin", "Read Skin" and "Insert To Flash", with the progress bar.
#include "tests/app/window_harness.h"

#include "flash/crc_pass.h"
#include "skins/skin_commands.h"

#include <QDir>

using namespace x35;
using namespace x35::app;
using namespace x35::app::test;

namespace {

// The texts come in the order of the header checks below: skin name, flash ID, hard ID, soft
// version. The captions are part of each text, so an expected value has to include them.
QStringList skinLabels(TForm1& f) {
    return {f.Label19->text(), f.Label20->text(), f.Label21->text(), f.Label22->text()};
}

// A picture area of the demo flash that every insertion writes to.
std::vector<uint8_t> pictureArea(const std::string& path, const PictureTable& table) {
    // The bytes come from the file on disk, so the result shows what a command really wrote.
    // Offsets come from the table passed in, which need not belong to that file.
    const auto all = x35::test::readFile(path);
    std::vector<uint8_t> out;
    for (const PictureEntry& e : table.entries())
        if (e.fitsInFile(all.size()))
            out.insert(out.end(), all.begin() + e.FileOffset(),
                       all.begin() + e.FileOffset() + e.PackedSize());
    return out;
}

} // namespace

// Button8 exports a skin, Button10 reads one and Button5 inserts it. The answer to a file dialog,
// or its cancelling, is queued before the click that opens the dialog. Each test builds its own
// Window, so no dump, skin or message carries over from one to the next.
class SkinWindowTest : public QObject {
    Q_OBJECT

private slots:
    void exportThenReadShowsTheHeader();
    void exportMovesTheBarAndEndsAtZero();
    void exportCancelledWritesNothing();
    void readSkinCancelledReadsTheLastSkinAgain();
    void insertRefusedShowsTheMessageThenRunsCrc();
    void anS35SkinOfSectionsOneTo513GoesIn();
    // Qt Test calls this slot to fill the rows for the test of the same name and does not run it
    // as a test itself.
    void insertBackIntoTheSameFlashKeepsEveryPicture_data();
    void insertBackIntoTheSameFlashKeepsEveryPicture();
    void insertBeforeAnyReadSkinStopsAtTheTest();
    void damagedSkinIsReportedAndWritesNothing();
};

void SkinWindowTest::exportThenReadShowsTheHeader() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo("flash.bin", PhoneModel::C3I, 0x16);
    const std::string skin = w.dir.file("default.skn");
    w.answer(skin);
    w.click(f.Button8);
    QCOMPARE(w.script->asked.back().name, std::string("SaveSkinDialog"));
    QCOMPARE(q(w.script->asked.back().initialDir), QDir::currentPath());
    QVERIFY(x35::test::fileExists(skin));
    // The session keeps the exported path, and a later cancelled Read Skin falls back on it.
    QCOMPARE(f.session().CurrentSkinPath, skin);

    w.answer(skin);
    w.click(f.Button10);
    QCOMPARE(w.script->asked.back().name, std::string("OpenSkinDialog"));
    // The open dialog has to let through a name with no file behind it, or the missing skin
    // further down could never be chosen.
    QVERIFY(w.script->asked.back().acceptMissingFile);
    // The version is shown as bare hex digits: the dump was made with 0x16 and the label ends in
    // 16, not 22.
    QCOMPARE(skinLabels(f), (QStringList{"Skin Name: DEFAULT", "Skin Flash ID:DEFAULT", "Skin Hard ID:C3I",
                                         "Skin Soft Version:16"}));
    QVERIFY(w.takeMessages().empty());

    // A file that is not a skin shows the bare captions.
    w.answer(w.dir.file("nothing-here.skn"));
    w.click(f.Button10);
    QCOMPARE(skinLabels(f),
             (QStringList{"Skin Name: ", "Skin Flash ID:", "Skin Hard ID:", "Skin Soft Version:"}));
}

void SkinWindowTest::exportMovesTheBarAndEndsAtZero() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo();
    std::vector<int> positions;
    // Connected after the dump is opened, so that only the export's own moves are recorded.
    QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
    w.answer(w.dir.file("a.skn"));
    w.click(f.Button8);
    // ceil(i / 5) before picture i + 1 of 513: 0, then 1 ... up to 100, which holds to the end; then 0.
    std::vector<int> expected;
    // The signal comes only when the value changes. The first 0 therefore leaves no entry, and the
    // pictures that share a step leave one between them: i = 1 to 5 all give 1. With the closing 0
    // the list has 101 values.
    for (int v = 1; v <= 100; ++v)
        expected.push_back(v);
    expected.push_back(0);
    QCOMPARE(positions, expected);
    QCOMPARE(f.ProgressBar1->value(), 0);
}

void SkinWindowTest::exportCancelledWritesNothing() {
    Window w;
    TForm1& f = *w.form;
    w.openDemo();
    const std::string skin = w.dir.file("first.skn");
    w.answer(skin);
    w.click(f.Button8);
    const uint64_t before = x35::test::fileHash(skin);
    w.cancel();
    w.click(f.Button8);
    // Cancelling neither clears the path nor writes to the file it names.
    QCOMPARE(f.session().CurrentSkinPath, skin);
    QCOMPARE(x35::test::fileHash(skin), before);

    // A skin that cannot be written: the message names the file; the path was taken all the same.
    const std::string bad = w.dir.file("no/such/folder/x.skn");
    w.answer(bad);
    w.click(f.Button8);
    const auto messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    // A search from position 0 that returns 0 means the message starts with this text. The reason
    // after the colon is left open, as it depends on the system.
    QVERIFY2(messages[0].rfind("Unable to write to " + bad + ": ", 0) == 0, messages[0].c_str());
}

void SkinWindowTest::readSkinCancelledReadsTheLastSkinAgain() {
    Window w;
    TForm1& f = *w.form;
    // 0x1A has a letter among its digits, so the label check below also fixes upper-case hex.
    w.openDemo("c3i.bin", PhoneModel::C3I, 0x1A);
    w.answer(w.dir.file("c3i.skn"));
    w.click(f.Button8);
    w.cancel();
    w.click(f.Button10); // falls back on the file just exported
    QCOMPARE(f.Label21->text(), q("Skin Hard ID:C3I"));
    QCOMPARE(f.Label22->text(), q("Skin Soft Version:1A"));

    // The second half answers the dialog instead of cancelling it, and the labels have to move
    // from the first skin's values to those of the new one.
    w.openDemo("s35.bin", PhoneModel::S35, 0x20);
    w.answer(w.dir.file("s35.skn"));
    w.click(f.Button8);
    w.answer(w.dir.file("s35.skn"));
    w.click(f.Button10);
    QCOMPARE(f.Label21->text(), q("Skin Hard ID:S35"));
    QCOMPARE(f.Label22->text(), q("Skin Soft Version:20"));
}

void SkinWindowTest::insertRefusedShowsTheMessageThenRunsCrc() {
    Window w;
    TForm1& f = *w.form;
    // Both dumps have version 0x20, so the skin and the flash it is refused by differ in model,
    // not in version.
    w.openDemo("c3i.bin", PhoneModel::C3I, 0x20);
    w.answer(w.dir.file("c3i.skn"));
    w.click(f.Button8);
    w.cancel();
    w.click(f.Button10);

    const std::string s35 = w.openDemo("s35.bin", PhoneModel::S35, 0x20);
    const auto before = pictureArea(s35, f.session().table);
    // Zeroing the stored CRC gives the pass after the refusal something to put right. Without it,
    // the match checked below could simply be the demo's original CRC.
    x35::test::patchFile(s35, kStoredCrcOffset, {0, 0, 0, 0});
    // The patch went to the file without the window's knowledge. The window has to take note of it
    // before the click; otherwise the click reports the change first, as the damaged table below
    // shows.
    QVERIFY(w.seesOutsideChange(f.Button5));
    w.click(f.Button5);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{kSkinRefusedMessage});
    QCOMPARE(pictureArea(s35, f.session().table), before);
    QVERIFY(CheckCrc(*f.session().flash()).matches);
    QCOMPARE(f.Label14->text(), q(storedCrcLabel(CheckCrc(*f.session().flash()))));
    QCOMPARE(f.ProgressBar1->value(), 0);

    // On a damaged CRC block table the pass after the refusal fails too: both are shown, in order, and
    // the bar, left part-way by whatever came before, is back at 0.
    x35::test::patchFile(s35, kCrcTableOffset, {0x01, 0, 0, 0, 0x10, 0, 0, 0});
    const uint64_t damaged = x35::test::fileHash(s35);
    // Said first; reading the dump again finds the damage too.
    w.click(f.Button5);
    const auto seen = w.takeMessages();
    QCOMPARE(seen.size(), size_t{2});
    QVERIFY2(x35::test::contains(seen[0], "since it was read here"), seen[0].c_str());
    QVERIFY2(q(seen[1]).contains("CRC block table is damaged"), seen[1].c_str());
    QCOMPARE(x35::test::fileHash(s35), damaged);
    // The value is set by hand because a bar already at 0 would prove nothing about the reset.
    // This click meets no fresh change, so the first message is now the refusal.
    f.ProgressBar1->setValue(37);
    w.click(f.Button5);
    const auto messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{2});
    QCOMPARE(q(messages[0]), q(kSkinRefusedMessage));
    QVERIFY2(q(messages[1]).contains("CRC block table is damaged"), messages[1].c_str());
    QCOMPARE(x35::test::fileHash(s35), damaged);
    QCOMPARE(f.ProgressBar1->value(), 0);
}

void SkinWindowTest::anS35SkinOfSectionsOneTo513GoesIn() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo("s35.bin", PhoneModel::S35);
    const std::string skin = w.dir.file("513.skn");
    w.answer(skin);
    w.click(f.Button8);
    // The skins in users' hands end with section 513, whatever the model.
    const std::string whole = x35::test::readText(skin);
    std::string text = whole;
    // Everything from this heading to the end goes, leaving 513_wbmp as the last section. If the
    // heading were not found, erase would throw instead of leaving the skin whole.
    text.erase(text.find("[514_wbmp]"));
    x35::test::writeText(skin, text);
    w.answer(skin);
    w.click(f.Button10);

    const PictureTable& table = f.session().table;
    const std::vector<uint8_t> original = x35::test::readFile(path);
    // Index k is section k + 1, so these are the first section, the last one in the shortened skin
    // and the first one beyond it. Zeroing them in the dump shows which ones the insertion
    // restores.
    for (const size_t k : {size_t{0}, size_t{512}, size_t{513}})
        x35::test::patchFile(path, table.at(k).FileOffset(),
                             std::vector<uint8_t>(table.at(k).PackedSize(), 0));
    const std::vector<uint8_t> spoilt = x35::test::readFile(path);
    QVERIFY(w.seesOutsideChange(f.Button5));
    w.click(f.Button5);
    QCOMPARE(w.takeMessages(), std::vector<std::string>{});
    const std::vector<uint8_t> after = x35::test::readFile(path);
    const auto picture = [&](const std::vector<uint8_t>& bytes, size_t k) {
        const auto at = bytes.begin() + table.at(k).FileOffset();
        return std::vector<uint8_t>(at, at + table.at(k).PackedSize());
    };
    QVERIFY(picture(after, 0) == picture(original, 0));
    QVERIFY(picture(after, 512) == picture(original, 512));
    QVERIFY(picture(after, 513) == picture(spoilt, 513)); // 514_wbmp: not in the skin, left as it was
    QVERIFY(CheckCrc(*f.session().flash()).matches);
    QCOMPARE(f.ProgressBar1->value(), 0);

    // A section above 513 that is there has to convert like any other.
    std::string bad = whole;
    // The search starts at the section's heading, so it finds that section's own DATA key. Adding
    // 5 steps over "DATA=", and the G put in place of the second character is no hex digit, so the
    // conversion fails there.
    const size_t data = bad.find("DATA=", bad.find("[520_wbmp]"));
    bad.replace(data + 5, 2, "0G");
    const std::string badSkin = w.dir.file("bad520.skn");
    x35::test::writeText(badSkin, bad);
    w.answer(badSkin);
    w.click(f.Button10);
    w.click(f.Button5);
    const auto messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY2(q(messages[0]).contains("section 520_wbmp, key DATA"), messages[0].c_str());
    // The sections before 520 convert well, yet none may reach the file. This skin holds 514_wbmp,
    // which is still zeroed in the dump, so writing section by section would show here.
    QVERIFY(x35::test::readFile(path) == after);
}

void SkinWindowTest::insertBackIntoTheSameFlashKeepsEveryPicture_data() {
    QTest::addColumn<int>("model");
    // The model goes through the data table as an int and is cast back to PhoneModel in the test.
    QTest::newRow("C3I") << int(PhoneModel::C3I);
    QTest::newRow("S35") << int(PhoneModel::S35);
}

void SkinWindowTest::insertBackIntoTheSameFlashKeepsEveryPicture() {
    QFETCH(int, model);
    const auto phone = static_cast<PhoneModel>(model);
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo("flash.bin", phone);
    const std::string skin = w.dir.file("round.skn");
    w.answer(skin);
    w.click(f.Button8);
    w.answer(skin);
    w.click(f.Button10);
    const uint64_t before = x35::test::fileHash(path);
    std::vector<int> positions;
    QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
    w.click(f.Button5);
    QVERIFY(w.takeMessages().empty());
    // The whole file is compared, not just the pictures, so the stored CRC has to come out the
    // same as well.
    QCOMPARE(x35::test::fileHash(path), before);
    // The two checks after this one read an element of the list, which needs at least one entry.
    QVERIFY(!positions.empty());
    QCOMPARE(positions.back(), 0);
    QCOMPARE(*std::max_element(positions.begin(), positions.end()), 100);

    // A skin of another flash of the same model goes in, and its pictures arrive.
    const std::string other = w.openDemo("other.bin", phone, 0x22);
    const PictureEntry e = f.session().table.at(0);
    // The skin read earlier stays in use after another dump is opened. Overwriting the first
    // picture makes its arrival visible.
    x35::test::patchFile(other, e.FileOffset(), std::vector<uint8_t>(e.PackedSize(), 0xFF));
    QVERIFY(w.seesOutsideChange(f.Button5));
    w.click(f.Button5);
    QVERIFY(w.takeMessages().empty());
    // One table serves both files, which relies on the two dumps of a model keeping their pictures
    // at the same offsets.
    QCOMPARE(pictureArea(other, f.session().table), pictureArea(path, f.session().table));
    QVERIFY(CheckCrc(*f.session().flash()).matches);
}

void SkinWindowTest::insertBeforeAnyReadSkinStopsAtTheTest() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    w.answer(w.dir.file("a.skn"));
    // The export sets the skin path but reads no header. The header values are still empty, and
    // turning one into a number is what stops the insertion.
    w.click(f.Button8);
    // With the stored CRC zeroed, a CRC pass would change the file, so an equal hash below proves
    // that none ran.
    x35::test::patchFile(path, kStoredCrcOffset, {0, 0, 0, 0});
    const uint64_t before = x35::test::fileHash(path);
    QVERIFY(w.seesOutsideChange(f.Button5));
    w.click(f.Button5);
    const auto messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY(q(messages[0]).contains("'' is not a valid integer value"));
    QCOMPARE(x35::test::fileHash(path), before); // not even the CRC pass ran
}

void SkinWindowTest::damagedSkinIsReportedAndWritesNothing() {
    Window w;
    TForm1& f = *w.form;
    const std::string path = w.openDemo();
    w.readDamagedSkin("9_wbmp"); // past 7_wbmp, the 0 x 16 picture whose DATA is empty
    const uint64_t before = x35::test::fileHash(path);
    w.click(f.Button5);
    const auto messages = w.takeMessages();
    QCOMPARE(messages.size(), size_t{1});
    QVERIFY(q(messages[0]).contains("9_wbmp"));
    QCOMPARE(x35::test::fileHash(path), before);
    // The window stays usable.
    w.clickItem(0);
    // List rows count from 0 and picture names from 1, so row 0 shows 1_wbmp.
    QCOMPARE(f.Label10->text(), q("Номер: 1_wbmp"));
}

QTEST_MAIN(SkinWindowTest)
#include "skin_window_test.moc"
