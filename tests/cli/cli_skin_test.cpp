#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "skins/skin_commands.h"
#include "tests/skins/skin_cases.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace x35 {
namespace {

using test::runCli;
using test::TempDir;

struct CliModel {
    PhoneModel model;
    const char* hardId;
    size_t pictures;
};
void PrintTo(const CliModel& c, std::ostream* os) {
    *os << c.hardId;
}

class SkinCli : public testing::TestWithParam<CliModel> {};

TEST_P(SkinCli, ExportInfoAndInsertWorkOnADemoFlash) {
    const CliModel& m = GetParam();
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir, "flash.bin", m.model, 0x24);
    const std::string skin = dir.file("out.skn");
    const uint64_t before = test::fileHash(flash);

    const test::CliRun exported = runCli({"skin-export", flash, skin});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_NE(exported.out.find("Changed: wrote " + skin), std::string::npos) << exported.out;

    const test::CliRun info = runCli({"skin-info", skin});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out,
              std::string("Skin name:          DEFAULT\nFlash ID:           DEFAULT\nHard ID:            ") +
                  m.hardId + "\nSoft version (hex): 24\nPicture sections:   " + std::to_string(m.pictures) +
                  "\n");
    const test::CliRun json = runCli({"skin-info", skin, "--json"});
    EXPECT_EQ(json.out, std::string(R"({"skin_name":"DEFAULT","flash_id":"DEFAULT","hard_id":")") + m.hardId +
                            R"(","soft_version":36,"soft_version_hex":"24","sections":)" + std::to_string(m.pictures) +
                            R"(,"sections_not_converting":0})" + "\n");

    const test::CliRun dry = runCli({"skin-insert", flash, skin, "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(
        dry.out.find("Would change: nothing; " + flash + " holds the pictures of " + skin + " already ("),
        std::string::npos)
        << dry.out;

    const test::CliRun inserted = runCli({"skin-insert", flash, skin});
    EXPECT_EQ(inserted.exitCode, 0) << inserted.err;
    // The dump holds the skin already: nothing changes, so nothing is written or journaled.
    const std::string says = "Changed: nothing; " + flash + " holds the pictures of " + skin + " already (";
    EXPECT_NE(inserted.out.rfind(says), std::string::npos) << inserted.out;
    EXPECT_EQ(test::fileHash(flash), before);
    EXPECT_FALSE(test::fileExists(flash + ".x35journal"));
}

INSTANTIATE_TEST_SUITE_P(Models, SkinCli,
                         testing::Values(CliModel{PhoneModel::C3I, "C3I", 513},
                                         CliModel{PhoneModel::S35, "S35", 564}),
                         [](const testing::TestParamInfo<CliModel>& model) {
                             return std::string(model.param.hardId);
                         });

TEST(SkinCliFailures, ExitCodesSayRefusedDamagedOrMisused) {
    TempDir dir;
    const std::string c3i = test::makeDemoFlash(dir, "c3i.bin", PhoneModel::C3I);
    const std::string s35 = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
    const std::string skin = dir.file("c3i.skn");
    ASSERT_EQ(runCli({"skin-export", c3i, skin}).exitCode, 0);
    const uint64_t s35Before = test::fileHash(s35);

    const test::CliRun refused = runCli({"skin-insert", s35, skin, "--no-crc"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(kSkinRefusedMessage), std::string::npos) << refused.err;
    EXPECT_NE(refused.out.find("Changed: nothing of the skin; the CRC stays as it is."), std::string::npos)
        << refused.out;
    EXPECT_EQ(test::fileHash(s35), s35Before);

    std::string text = test::readText(skin);
    const size_t data = text.find("DATA=", text.find("[5_wbmp]"));
    text.replace(data + 5, 2, "ZZ");
    const std::string damaged = dir.file("damaged.skn");
    test::writeText(damaged, text);
    const uint64_t c3iBefore = test::fileHash(c3i);
    const test::CliRun broken = runCli({"skin-insert", c3i, damaged});
    EXPECT_EQ(broken.exitCode, 3);
    EXPECT_NE(broken.err.find("5_wbmp"), std::string::npos) << broken.err;
    EXPECT_NE(broken.err.find("'ZZ' is not a valid integer value"), std::string::npos) << broken.err;
    EXPECT_EQ(test::fileHash(c3i), c3iBefore);

    EXPECT_EQ(runCli({"skin-insert", c3i}).exitCode, 2);
    const test::CliRun missing = runCli({"skin-insert", c3i, dir.file("none.skn")});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("\"" + dir.file("none.skn") + "\": there is no such file."), std::string::npos)
        << missing.err;
    EXPECT_EQ(runCli({"skin-info", dir.file("none.skn")}).exitCode, 3);
    const test::CliRun looked = runCli({"skin-info", damaged});
    EXPECT_EQ(looked.exitCode, 0) << looked.err;
    EXPECT_NE(looked.out.find(
                  "Picture sections:   513\nSections that do not convert: 1 (the first: section 5_wbmp, "
                  "key DATA: 'ZZ' is not a valid integer value)\n"),
              std::string::npos)
        << looked.out;
    // Not skins at all: nothing to show, and saying so.
    test::writeText(dir.file("empty.skn"), "");
    test::writeFile(dir.file("binary.skn"), std::vector<uint8_t>{0x7F, 0x00, 0xFF, '[', 0x01, ']', '\n'});
    test::writeText(dir.file("other.ini"), "[Settings]\r\nHARDID=C3I\r\n");
    for (const char* name : {"empty.skn", "binary.skn", "other.ini"}) {
        const test::CliRun notSkin = runCli({"skin-info", dir.file(name)});
        EXPECT_EQ(notSkin.exitCode, 1) << name;
        EXPECT_EQ(notSkin.err,
                  "x35skin-cli: " + dir.file(name) + ": not a skin: no [SIEMENS SKIN ID] section\n");
        EXPECT_TRUE(notSkin.out.empty()) << notSkin.out;
    }
    EXPECT_EQ(test::fileHash(c3i), c3iBefore);
    EXPECT_EQ(runCli({"skin-export", c3i, dir.file("no/folder/x.skn")}).exitCode, 3);
    const test::CliRun unwritable = runCli({"skin-export", c3i, dir.file("no/folder/x.skn")});
    EXPECT_NE(unwritable.err.find("Unable to write to " + dir.file("no/folder/x.skn")), std::string::npos);
}

TEST(SkinCliSections, AnS35SkinOfSectionsOneTo513GoesInAndABadOptionalSectionIsNamed) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
    const std::string skin = dir.file("s35.skn");
    ASSERT_EQ(runCli({"skin-export", flash, skin}).exitCode, 0);
    const std::string full = test::readText(skin);
    test::writeText(skin, test::withoutSections(full, 514, 564));
    const uint64_t before = test::fileHash(flash);
    for (const bool dryRun : {true, false}) {
        const test::CliRun run =
            dryRun ? runCli({"skin-insert", flash, skin, "--dry-run"}) : runCli({"skin-insert", flash, skin});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Skipped 514_wbmp to 564_wbmp: not in the skin.\n"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("51 not in the skin, 2 empty and 0 past the end of the dump skipped"),
                  std::string::npos)
            << run.out;
    }
    EXPECT_EQ(test::fileHash(flash), before);

    test::writeText(skin, test::withValue(full, "520_wbmp", "DATA", "0G"));
    const test::CliRun bad = runCli({"skin-insert", flash, skin});
    EXPECT_EQ(bad.exitCode, 3);
    EXPECT_NE(bad.err.find("section 520_wbmp, key DATA: byte 0: '0G' is not a valid integer value"),
              std::string::npos)
        << bad.err;
    EXPECT_EQ(test::fileHash(flash), before);
}

// Inverts the bytes of the given pictures (numbers from 1) in a dump.
void invertPictures(const std::string& path, std::initializer_list<size_t> numbers) {
    const PictureTable table = ReadPictureTable(FullFlash(path, FlashAccess::ReadOnly));
    std::vector<uint8_t> bytes = test::readFile(path);
    for (const size_t n : numbers)
        for (uint32_t i = 0; i < table.at(n - 1).PackedSize(); ++i)
            bytes[table.at(n - 1).FileOffset() + i] ^= 0xFF;
    test::writeFile(path, bytes);
}

TEST(SkinCliByNumber, ASkinGoesIntoAnotherLayoutByNumberAndTheDefaultInsertionHintsAtIt) {
    TempDir dir;
    const std::string source = dir.file("layout0.bin"), flash = dir.file("layout1.bin");
    const std::string skin = dir.file("mine.skn");
    ASSERT_EQ(runCli({"demo", source}).exitCode, 0);
    ASSERT_EQ(runCli({"demo", flash, "--layout", "1"}).exitCode, 0);
    invertPictures(source, {1, 12, 30}); // the skin's own pictures
    ASSERT_EQ(runCli({"skin-export", source, skin}).exitCode, 0);
    EXPECT_EQ(runCli({"diff", flash, skin}).exitCode, 1);
    const uint64_t before = test::fileHash(flash);

    const test::CliRun refused = runCli({"skin-insert", flash, skin});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_TRUE(
        refused.err.starts_with("x35skin-cli: Skin section 1_wbmp does not match a picture of this flash"))
        << refused.err;
    EXPECT_TRUE(refused.err.ends_with(
        "Nothing was written. (a skin from another firmware version? try --by-number with --dry-run)\n"))
        << refused.err;
    const test::CliRun dry = runCli({"skin-insert", flash, skin, "--by-number", "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("Checked 513 sections of " + skin + ": all fit this flash by number.\n"),
              std::string::npos)
        << dry.out;
    EXPECT_EQ(test::fileHash(flash), before);

    const test::CliRun inserted = runCli({"skin-insert", flash, skin, "--by-number"});
    EXPECT_EQ(inserted.exitCode, 0) << inserted.err;
    // The other layout holds most of the same pictures already: only those that differ are written.
    EXPECT_NE(inserted.out.find("Changed: 3 pictures (2080 bytes) and the CRC; "), std::string::npos)
        << inserted.out;
    EXPECT_NE(inserted.out.find("; from " + skin + " into " + flash +
                                " by number (2 empty and 3 past the end of the dump skipped)"),
              std::string::npos)
        << inserted.out;
    const test::CliRun same = runCli({"diff", flash, skin});
    EXPECT_EQ(same.exitCode, 0) << same.out;
    EXPECT_EQ(same.out, "No picture differs.\n");
    EXPECT_EQ(runCli({"crc", flash}).exitCode, 0);

    // Sections of another size, and one the skin lacks, are listed and skipped; their pictures stay.
    const std::string edited = dir.file("edited.skn"), other = dir.file("layout2.bin");
    test::writeText(edited, test::withoutSection(
                                test::withValue(test::readText(skin), "12_wbmp", "WIDTH", "FE"), "30_wbmp"));
    ASSERT_EQ(runCli({"demo", other, "--layout", "2"}).exitCode, 0);
    const std::vector<uint8_t> untouched = test::readFile(other);
    const test::CliRun checked = runCli({"skin-insert", other, edited, "--by-number", "--dry-run"});
    EXPECT_NE(checked.out.find("Skipped 30_wbmp: not in the skin.\nChecked 512 sections of " + edited +
                               ": 511 of them fit this flash by number.\n"),
              std::string::npos)
        << checked.out;
    const test::CliRun skipped = runCli({"skin-insert", other, edited, "--by-number", "--no-crc"});
    EXPECT_EQ(skipped.exitCode, 0) << skipped.err;
    EXPECT_NE(skipped.out.find("Skipped 12_wbmp: 254 x 64 in the skin, 101 x 64 in this flash.\n"
                               "Skipped 30_wbmp: not in the skin.\n"
                               "Changed: "),
              std::string::npos)
        << skipped.out;
    EXPECT_NE(
        skipped.out.find("(1 of another size, 1 not in the skin, 2 empty and 3 past the end of the dump "
                         "skipped)"),
        std::string::npos)
        << skipped.out;
    const PictureTable table = ReadPictureTable(FullFlash(other, FlashAccess::ReadOnly));
    const std::vector<uint8_t> after = test::readFile(other);
    for (const size_t n : {size_t{12}, size_t{30}}) {
        const PictureEntry& e = table.at(n - 1);
        EXPECT_TRUE(std::equal(after.begin() + e.FileOffset(),
                               after.begin() + e.FileOffset() + e.PackedSize(),
                               untouched.begin() + e.FileOffset()))
            << "picture " << n;
    }
    const test::CliRun left = runCli({"diff", other, edited});
    EXPECT_EQ(left.out,
              "12_wbmp   the size differs: 101 x 64 | 254 x 64\n30_wbmp   only in A\n2 pictures differ.\n");
}

} // namespace
} // namespace x35
