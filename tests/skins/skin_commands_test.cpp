#include "base/error.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "skins/skin_commands.h"
#include "tests/skins/skin_cases.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sys/stat.h>

namespace x35 {
namespace {

using test::TempDir;
using test::withoutSection;
using test::withValue;

// Makes the stored CRC stale, so that a CRC pass that should not run would show in the dump.
void spoilStoredCrc(const std::string& flash) {
    test::patchFile(flash, kStoredCrcOffset, {0x12, 0x34, 0x56, 0x78});
}

struct Demo {
    TempDir dir;
    std::string flashPath;
    std::string skinPath;
    explicit Demo(PhoneModel model = PhoneModel::C3I, uint8_t version = 0x24) {
        flashPath = test::makeDemoFlash(dir, "flash.bin", model, version);
        skinPath = dir.file("skin.skn");
        const FullFlash flash(flashPath);
        ExportSkin(flash, ReadPictureTable(flash), skinPath, {});
    }
    InsertOutcome insert(bool autoCrc = true, bool dryRun = false, std::vector<int>* positions = nullptr) {
        WriteSession session(flashPath, {.dryRun = dryRun});
        const FullFlash& flash = session.flash();
        const PictureTable table = ReadPictureTable(flash);
        const SkinProgress progress = [positions](int p) {
            if (positions)
                positions->push_back(p);
        };
        return InsertSkin(session, table,
                          {.header = ReadSkinHeader(skinPath),
                           .skinPath = skinPath,
                           .autoCrc = autoCrc,
                           .progress = progress}, ApplyHow{"skin-insert", AfterRefusal::RunCrcPass});
    }
};

class SkinRoundTrip : public testing::TestWithParam<PhoneModel> {};

TEST_P(SkinRoundTrip, ExportThenInsertLeavesTheDumpByteIdentical) {
    Demo demo(GetParam());
    const uint64_t before = test::fileHash(demo.flashPath);
    const InsertOutcome out = demo.insert();
    EXPECT_EQ(test::fileHash(demo.flashPath), before);
    EXPECT_EQ(out.kind, std::nullopt);
    EXPECT_TRUE(out.messages.empty());
    const size_t count = GetParam() == PhoneModel::C3I ? 513 : 564;
    EXPECT_EQ(out.sectionsChecked, count);
    EXPECT_EQ(out.sectionsPastEnd, kDemoBlankEntries);
    // Each section falls under one heading: planned for writing, empty, or past the end of the
    // dump. A section whose bytes are already in place is still a planned write, so writes can be
    // long while picturesWritten is 0.
    EXPECT_EQ(out.writes.size() + out.sectionsEmpty + out.sectionsPastEnd, count);
    EXPECT_EQ(out.picturesWritten, 0u); // every byte is there already
    ASSERT_TRUE(out.crc.result.has_value());
    EXPECT_TRUE(out.crc.result->matches);
    EXPECT_FALSE(out.crc.result->wrote);
}

INSTANTIATE_TEST_SUITE_P(Models, SkinRoundTrip, testing::Values(PhoneModel::C3I, PhoneModel::S35),
                         [](const testing::TestParamInfo<PhoneModel>& model) {
                             return hardIdOf(model.param);
                         });

TEST(SkinInsert, S35SkinsGoInWholeUpToPicture564) {
    Demo demo(PhoneModel::S35);
    const uint64_t original = test::fileHash(demo.flashPath);
    std::vector<PictureEntry> spoilt;
    {
        const FullFlash flash(demo.flashPath);
        const PictureTable table = ReadPictureTable(flash);
        spoilt = {table.at(513), table.at(560)}; // pictures 514 and 561, beyond any C3I table
    }
    for (const PictureEntry& e : spoilt)
        test::patchFile(demo.flashPath, e.FileOffset(), std::vector<uint8_t>(e.PackedSize(), 0x00));
    // With the CRC pass off, the hash returns to its old value only if the insertion itself puts
    // both zeroed pictures back. The last planned write is for section 561, although the skin has
    // 564 sections.
    const InsertOutcome out = demo.insert(false);
    EXPECT_EQ(out.writes.back().section, 561u);
    EXPECT_EQ(test::fileHash(demo.flashPath), original);
}

// The callback gets one position for each of the 513 pictures, those past the end of the dump
// included, and then a 0. Export counts from 0 and insertion from 1: for picture 1 they give (0 +
// 4) / 5 = 0 and (1 + 4) / 5 = 1. Both reach 103 at the last picture, so a receiver has to expect
// positions above 100.
TEST(SkinProgressBar, MovesAsTheWindowsBarDoes) {
    Demo demo;
    std::vector<int> exported;
    {
        const FullFlash flash(demo.flashPath);
        ExportSkin(flash, ReadPictureTable(flash), demo.dir.file("again.skn"),
                   [&](int p) { exported.push_back(p); });
    }
    std::vector<int> inserted;
    demo.insert(false, false, &inserted);
    std::vector<int> expectExport, expectInsert;
    for (int i = 0; i < 513; ++i)
        expectExport.push_back((i + 4) / 5); // 0 for picture 1, 1 for pictures 2 to 6, ...
    for (int n = 1; n <= 513; ++n)
        expectInsert.push_back((n + 4) / 5);
    expectExport.push_back(0);
    expectInsert.push_back(0);
    EXPECT_EQ(exported, expectExport);
    EXPECT_EQ(inserted, expectInsert);
    EXPECT_EQ(exported[501], 101); // the bar shows full from picture 501 on
}

TEST(SkinExport, WritesAFreshFileWithEveryPictureAsReadFromTheDump) {
    Demo demo;
    // An export that merged its keys into the file already there would keep this foreign section
    // and key. Their absence afterwards shows that the file is written anew.
    test::writeText(demo.skinPath, "[999_wbmp]\r\nDATA=FF\r\n[SIEMENS SKIN ID]\r\nEXTRA=1\r\n");
    const FullFlash flash(demo.flashPath);
    const PictureTable table = ReadPictureTable(flash);
    ExportSkin(flash, table, demo.skinPath, {});
    const std::string text = test::readText(demo.skinPath);
    EXPECT_EQ(text.find("999_wbmp"), std::string::npos);
    EXPECT_EQ(text.find("EXTRA"), std::string::npos);
    // Sizes are hex text: WIDTH=65 is 101 pixels and HEIGHT=50 is 80.
    EXPECT_TRUE(
        text.starts_with("[SIEMENS SKIN ID]\r\nSKINNAME=DEFAULT\r\nSKINIMG=DEFAULT\r\nFLASHID=DEFAULT\r\n"
                         "HARDID=C3I\r\nSOFTVER=24\r\n[1_wbmp]\r\nWIDTH=65\r\nHEIGHT=50\r\n"));
    const IniDocument skin = IniDocument::parse(text);
    EXPECT_EQ(countPictureSections(skin), 513u);
    // The unused entries point past the end of the dump: reading there yields zero bytes.
    EXPECT_EQ(skin.value("513_wbmp", "DATA"), std::string(2 * table.at(512).PackedSize(), '0'));
    EXPECT_EQ(skin.value("513_wbmp", "WIDTH"), "FF");
}

TEST(SkinExport, AnEmptyPictureListWritesTheHeaderOnly) {
    Demo demo(PhoneModel::S35, 0x1A);
    const FullFlash flash(demo.flashPath);
    ExportSkin(flash, PictureTable{}, demo.skinPath, {});
    EXPECT_EQ(test::readText(demo.skinPath), "[SIEMENS SKIN ID]\r\nSKINNAME=DEFAULT\r\nSKINIMG=DEFAULT\r\n"
                                             "FLASHID=DEFAULT\r\nHARDID=S35\r\nSOFTVER=1A\r\n");
}

// The old file is writable for everyone, but its folder is not. Overwriting in place would
// therefore succeed; the expected error shows that the export needs to create something in the
// folder, and that its failure leaves the old skin whole.
TEST(SkinExport, ASkinThatCannotBeWrittenLeavesTheOldOneUntouched) {
    Demo demo;
    const std::string folder = demo.dir.file("locked");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    const std::string old = folder + "/old.skn";
    test::writeText(old, "[SIEMENS SKIN ID]\r\nHARDID=S35\r\n");
    ::chmod(old.c_str(), 0666);
    ::chmod(folder.c_str(), 0555);
    const FullFlash flash(demo.flashPath);
    const PictureTable table = ReadPictureTable(flash);
    // Permission bits do not hold back root, so the export runs as an unprivileged user. The
    // lambda's true arrives as status 0; an export that raises no Error returns false.
    const int status = test::runAsNobody([&] {
        try {
            ExportSkin(flash, table, old, {});
        } catch (const Error& e) {
            return std::string(e.what()).rfind("Unable to write to " + old + ": ", 0) == 0;
        }
        return false;
    });
    ::chmod(folder.c_str(), 0777);
    // The folder's mode is restored before this point because the skip leaves the test at once,
    // and an ordinary user cannot delete a file inside a read-only folder.
    if (status == 77)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::readText(old), "[SIEMENS SKIN ID]\r\nHARDID=S35\r\n");
}

// DATA is read in pairs, and a lone last digit becomes a byte of that value: abCDe gives AB, CD
// and 0E, not E0. A short DATA is not padded, so the rest of picture 1 stays. The CRC pass is off
// so that exactly three bytes of the file are set.
TEST(SkinInsert, AFiveDigitDataWritesThreeBytes) {
    Demo demo;
    uint32_t at = 0;
    {
        const FullFlash flash(demo.flashPath);
        at = ReadPictureTable(flash).at(0).FileOffset();
    }
    test::writeText(demo.skinPath, withValue(test::readText(demo.skinPath), "1_wbmp", "DATA", "abCDe"));
    std::vector<uint8_t> expected = test::readFile(demo.flashPath);
    expected[at] = 0xAB;
    expected[at + 1] = 0xCD;
    expected[at + 2] = 0x0E;
    const InsertOutcome out = demo.insert(false);
    EXPECT_FALSE(out.crc.result.has_value());
    EXPECT_EQ(test::readFile(demo.flashPath), expected);
}

// A section that does not cover its picture is named, in a dry run and a real one alike; a whole skin
// names none, and the size of a section is checked against the dump's entry of the same number.
TEST(SkinInsert, NamesTheSectionsThatDoNotCoverTheirPicture) {
    for (const bool dryRun : {true, false}) {
        Demo demo;
        EXPECT_TRUE(demo.insert(false, dryRun).notices.empty());
        std::string text = withValue(test::readText(demo.skinPath), "1_wbmp", "DATA", "abCDe");
        // Only the height in the text changes and DATA stays whole, so this section is reported
        // for its size while its byte counts agree. Neither finding stops the insertion.
        text = withValue(text, "2_wbmp", "HEIGHT", "9");
        test::writeText(demo.skinPath, text);
        const InsertOutcome out = demo.insert(false, dryRun);
        ASSERT_EQ(out.notices.size(), 2u) << dryRun;
        const SkinSectionNotice& shortData = out.notices[0];
        EXPECT_EQ(shortData.section, 1u);
        EXPECT_EQ(shortData.dataBytes, 3u);
        // Picture 1 is 101 by 80: a row of 101 bits takes 13 bytes, and 13 * 80 = 1040.
        EXPECT_EQ(shortData.pictureBytes, 1040u);
        EXPECT_FALSE(shortData.sizeDiffers);
        const SkinSectionNotice& resized = out.notices[1];
        EXPECT_EQ(resized.section, 2u);
        EXPECT_TRUE(resized.sizeDiffers);
        EXPECT_EQ(resized.dataBytes, resized.pictureBytes);
        EXPECT_EQ(std::pair(resized.skinWidth, resized.skinHeight), std::pair(8u, 9u));
        EXPECT_EQ(std::pair(resized.entryWidth, resized.entryHeight), std::pair(8u, 8u));
    }
}

TEST(SkinInsert, ADryRunReportsAndWritesNothing) {
    Demo demo;
    test::writeText(demo.skinPath, withValue(test::readText(demo.skinPath), "1_wbmp", "DATA", "0F0F"));
    spoilStoredCrc(demo.flashPath);
    const uint64_t before = test::fileHash(demo.flashPath);
    const InsertOutcome out = demo.insert(true, true);
    EXPECT_EQ(test::fileHash(demo.flashPath), before);
    EXPECT_TRUE(out.dryRun);
    // The CRC pass the real run would make, computed and counted but not written.
    ASSERT_TRUE(out.crc.result.has_value());
    // In a dry run this flag stands for a write the real run would make; the hash compared above
    // shows the file unchanged.
    EXPECT_TRUE(out.crc.result->wrote);
    EXPECT_TRUE(out.change.crc);
    EXPECT_EQ(out.change.pictures, 1u) << "only 1_wbmp differs";
    EXPECT_EQ(out.picturesWritten, 0u);
    ASSERT_FALSE(out.writes.empty());
    EXPECT_EQ(out.writes.front().bytes, (std::vector<uint8_t>{0x0F, 0x0F}));
    EXPECT_GT(out.bytesDiffering, 0u);
    EXPECT_EQ(out.writes.front().bytesDiffering, out.bytesDiffering) << "only 1_wbmp differs";
}

// The header goes to InsertSkin as given here and is not read from the file, so a case can pair a
// fitting header with a file of the other model or with none.
struct RefusalCase {
    const char* name;
    PhoneModel flashModel;
    uint8_t flashVersion;
    SkinHeader header;
    bool fileFromS35; // the file at the skin path was exported from an S35 flash
    bool fileMissing;
};
// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SkinRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(SkinRefusal, ShowsTheMessageWritesNothingAndStillRunsTheCrcPass) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    const std::string flashPath = test::makeDemoFlash(dir, "flash.bin", c.flashModel, c.flashVersion);
    const std::string skinPath = dir.file("skin.skn");
    if (!c.fileMissing) {
        const std::string source =
            test::makeDemoFlash(dir, "source.bin", c.fileFromS35 ? PhoneModel::S35 : PhoneModel::C3I);
        const FullFlash flash(source);
        ExportSkin(flash, ReadPictureTable(flash), skinPath, {});
    }
    const std::vector<uint8_t> original = test::readFile(flashPath);
    spoilStoredCrc(flashPath);
    for (const bool autoCrc : {false, true}) {
        WriteSession session(flashPath);
        const FullFlash& flash = session.flash();
        const InsertOutcome out = InsertSkin(session, ReadPictureTable(flash),
                                             {.header = c.header, .skinPath = skinPath, .autoCrc = autoCrc}, ApplyHow{"skin-insert", AfterRefusal::RunCrcPass});
        EXPECT_EQ(out.kind, ErrorKind::Refused) << c.name;
        EXPECT_EQ(out.messages, std::vector<std::string>{kSkinRefusedMessage});
        EXPECT_EQ(out.crc.result.has_value(), autoCrc);
    }
    // Only the CRC pass wrote: the dump is the original again.
    EXPECT_EQ(test::readFile(flashPath), original) << c.name;
}

// Letter case counts in the hard ID, so c3i is refused on a C3I dump. An equal version does not
// make up for another model, and a fitting header does not help when the file came from an S35 or
// does not exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkinRefusal,
    testing::Values(
        RefusalCase{"hard id in lower case", PhoneModel::C3I, 0x24, {"", "", "c3i", "24"}, false, false},
        RefusalCase{"C3I skin, S35 flash of the same version",
                    PhoneModel::S35,
                    0x20,
                    {"DEFAULT", "DEFAULT", "C3I", "20"},
                    false,
                    false},
        RefusalCase{"header C3I, file exported from an S35",
                    PhoneModel::C3I,
                    0x24,
                    {"DEFAULT", "DEFAULT", "C3I", "24"},
                    true,
                    false},
        RefusalCase{"no file at the skin path", PhoneModel::C3I, 0x24, {"", "", "C3I", "1A"}, false, true}),
    test::caseName<RefusalCase>);

TEST(SkinInsert, ASkinOfAnyVersionGoesIntoAFlashOfItsModel) {
    Demo demo(PhoneModel::C3I, 0x1A);
    const uint64_t before = test::fileHash(demo.flashPath);
    WriteSession session(demo.flashPath);
    const FullFlash& flash = session.flash();
    const InsertOutcome out = InsertSkin(session, ReadPictureTable(flash),
                                         {.header = {"x", "y", "C3I", "0"}, .skinPath = demo.skinPath}, ApplyHow{"skin-insert", AfterRefusal::RunCrcPass});
    EXPECT_EQ(out.kind, std::nullopt);
    ASSERT_TRUE(out.crc.result.has_value());
    EXPECT_TRUE(out.crc.result->gated); // version 1A carries no CRC
    EXPECT_EQ(test::fileHash(demo.flashPath), before);
}

// edit turns the text of a sound skin into the damaged one, and mentions lists what the error has
// to contain. softVersion goes into the header passed to InsertSkin, not into the file.
struct DamageCase {
    const char* name;
    std::function<std::string(std::string)> edit;
    std::vector<std::string> mentions;
    std::string softVersion = "24";
};
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class SkinDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(SkinDamage, StopsBeforeAnyByteIsWrittenAndRunsNoCrcPass) {
    const DamageCase& c = GetParam();
    Demo demo;
    // Picture 1 would be changed if anything were written before the damage is found.
    std::string text = withValue(test::readText(demo.skinPath), "1_wbmp", "DATA", "FFFFFFFF");
    test::writeText(demo.skinPath, c.edit(text));
    spoilStoredCrc(demo.flashPath);
    const uint64_t before = test::fileHash(demo.flashPath);
    WriteSession session(demo.flashPath);
    const FullFlash& flash = session.flash();
    const PictureTable table = ReadPictureTable(flash);
    test::expectErrorMentioning(
        c.name,
        [&] {
            InsertSkin(session, table,
                       {.header = {"DEFAULT", "DEFAULT", "C3I", c.softVersion}, .skinPath = demo.skinPath}, ApplyHow{"skin-insert", AfterRefusal::RunCrcPass});
        },
        c.mentions);
    EXPECT_EQ(test::fileHash(demo.flashPath), before) << c.name;
}

const std::string kMismatch = "does not match a picture of this flash";

// A missing key or section reads as empty text, hence the '' in those messages. An OFFSET that
// converts is then checked against the pictures of the flash and gets the mismatch message if it
// fits none. Sections 512 and 513 come after the last picture, yet their OFFSET still has to
// convert.
std::vector<DamageCase> damageCases() {
    return {DamageCase{"bad DATA pair in the last picture",
                       [](std::string t) { return withValue(t, "510_wbmp", "DATA", "00G1"); },
                       {"510_wbmp", "DATA", "'G1' is not a valid integer value"}},
            DamageCase{"bad OFFSET",
                       [](std::string t) { return withValue(t, "512_wbmp", "OFFSET", "12 34"); },
                       {"512_wbmp", "OFFSET", "'12 34' is not a valid integer value"}},
            DamageCase{"OFFSET missing",
                       [](std::string t) { return withValue(t, "300_wbmp", "OFFSET", nullptr); },
                       {"300_wbmp", "OFFSET", "'' is not a valid integer value"}},
            DamageCase{"section missing",
                       [](std::string t) { return withoutSection(t, "513_wbmp"); },
                       {"513_wbmp", "OFFSET", "'' is not a valid integer value"}},
            DamageCase{"OFFSET on no picture",
                       [](std::string t) { return withValue(t, "12_wbmp", "OFFSET", "000A0001"); },
                       {"Skin section 12_wbmp " + kMismatch}},
            DamageCase{"DATA longer than the picture",
                       [](std::string t) {
                           // One more hex digit is enough: a lone last digit counts as a byte, so
                           // 2 * n + 1 digits make n + 1 bytes for a picture of n.
                           const std::string data = IniDocument::parse(t).value("12_wbmp", "DATA") + "0";
                           return withValue(t, "12_wbmp", "DATA", data.c_str());
                       },
                       {"Skin section 12_wbmp " + kMismatch}},
            DamageCase{"bytes across the end of the dump",
                       [](std::string t) { return withValue(t, "40_wbmp", "OFFSET", "003FFFFF"); },
                       {"Skin section 40_wbmp " + kMismatch}},
            DamageCase{"firmware code instead of a picture",
                       [](std::string t) { return withValue(t, "40_wbmp", "OFFSET", "00000000"); },
                       {"Skin section 40_wbmp " + kMismatch}},
            DamageCase{"no soft version",
                       [](std::string t) { return t; },
                       {"SOFTVER", "'' is not a valid integer value"},
                       ""},
            DamageCase{"soft version not hex",
                       [](std::string t) { return t; },
                       {"SOFTVER", "'2G' is not a valid integer value"},
                       "2G"}};
}

INSTANTIATE_TEST_SUITE_P(Cases, SkinDamage, testing::ValuesIn(damageCases()), test::caseName<DamageCase>);

} // namespace
} // namespace x35
