#include "flash/crc_pass.h"
#include "skins/skin_commands.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace x35 {
namespace {

using test::runCli;
using test::TempDir;

// What varies between the models: the hard ID that skin-info must print and the number of picture
// sections that an export must hold.
struct CliModel {
    PhoneModel model;
    const char* hardId;
    size_t pictures;
};
// googletest finds this overload by argument-dependent lookup and shows the hard ID for a
// parameter instead of its raw bytes.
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
                            R"(","soft_version":"24","sections":)" + std::to_string(m.pictures) +
                            R"(,"sections_not_converting":0})" + "\n");

    const test::CliRun dry = runCli({"skin-insert", flash, skin, "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("Changed: nothing (dry run)."), std::string::npos) << dry.out;

    const test::CliRun inserted = runCli({"skin-insert", flash, skin});
    EXPECT_EQ(inserted.exitCode, 0) << inserted.err;
    EXPECT_NE(inserted.out.rfind("Changed: wrote "), std::string::npos) << inserted.out;
    EXPECT_EQ(test::fileHash(flash), before);
}

INSTANTIATE_TEST_SUITE_P(Models, SkinCli,
                         testing::Values(CliModel{PhoneModel::C3I, "C3I", 513},
                                         CliModel{PhoneModel::S35, "S35", 564}),
                         [](const testing::TestParamInfo<CliModel>& model) {
                             // Becomes the last part of the test's name, where googletest accepts
                             // only letters, digits and underscores.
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
    EXPECT_NE(refused.out.find("Changed: nothing of the skin; the CRC was left as it was."),
              std::string::npos)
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
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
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

} // namespace
} // namespace x35
