#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace x35 {
namespace {

using test::runCli;
using test::TempDir;

// Two dumps and skins of them that differ in known ways.
class DiffCli : public testing::Test {
protected:
    void SetUp() override {
        flash = test::makeDemoFlash(dir, "a.bin");
        s35 = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
        skin = dir.file("a.skn");
        ASSERT_EQ(runCli({"skin-export", flash, skin}).exitCode, 0);
        changed = dir.file("changed.bin");
        test::writeFile(changed, test::readFile(flash));
        test::patchFile(changed, 0xA0000, {0x00, 0x12}); // two bytes of 1_wbmp
        // A skin whose 1_wbmp DATA holds 5 of its 1040 bytes.
        std::string text = test::readText(skin);
        const size_t data = text.find("DATA=", text.find("[1_wbmp]")) + 5;
        text.replace(data, text.find("\r\n", data) - data, "FFFFFFFFFF");
        shortSkin = dir.file("short.skn");
        test::writeText(shortSkin, text);
    }
    TempDir dir;
    std::string flash, s35, skin, changed, shortSkin;
};

TEST_F(DiffCli, ListsWhatDiffersAndExitsAsCmpDoes) {
    struct Case {
        std::string a, b;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        {flash, skin, 0, "No picture differs.\n"},
        {skin, flash, 0, "No picture differs.\n"},
        {flash, changed, 1, "1_wbmp    101 x 80: 2 of 1040 bytes differ\n1 picture differs.\n"},
        {skin, changed, 1, "1_wbmp    101 x 80: 2 of 1040 bytes differ\n"},
        {skin, shortSkin, 1, "1_wbmp    101 x 80: 1035 of 1040 bytes differ\n"},
        {flash, s35, 1, "564_wbmp  only in B\n"},
    };
    for (const Case& c : cases) {
        const uint64_t before = test::fileHash(c.a) ^ test::fileHash(c.b);
        const test::CliRun run = runCli({"diff", c.a, c.b});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.a << " " << c.b << ": " << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out.substr(0, 400);
        EXPECT_TRUE(run.err.empty()) << run.err;
        EXPECT_EQ(test::fileHash(c.a) ^ test::fileHash(c.b), before);
    }
}

TEST_F(DiffCli, JsonIsValidAndNamesEachPicture) {
    const test::CliRun run = runCli({"diff", flash, changed, "--json"});
    EXPECT_EQ(run.exitCode, 1);
    const auto doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["differing"].size(), 1u);
    EXPECT_EQ(doc["differing"][0]["name"], "1_wbmp");
    EXPECT_EQ(doc["differing"][0]["bytes_differing"], 2);
    EXPECT_EQ(doc["differing"][0]["size_a"], nlohmann::json::array({101, 80}));
}

TEST_F(DiffCli, APathThatIsNotUtf8IsShownWithReplacementCharacters) {
    const std::string odd = dir.file("d\xE4mp.bin"); // Latin-1 a-umlaut: not UTF-8
    test::writeFile(odd, test::readFile(flash));
    const test::CliRun run = runCli({"diff", odd, flash, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out); // throws on invalid UTF-8
    EXPECT_EQ(doc["a"], dir.file("d\xEF\xBF\xBDmp.bin"));
}

TEST_F(DiffCli, SomethingThatIsNeitherIsAnError) {
    test::writeText(dir.file("notes.skn"), "[other]\r\nKEY=1\r\n");
    const test::CliRun notSkin = runCli({"diff", flash, dir.file("notes.skn")});
    EXPECT_EQ(notSkin.exitCode, 3);
    EXPECT_NE(notSkin.err.find("not a skin: no [SIEMENS SKIN ID] section"), std::string::npos) << notSkin.err;
    EXPECT_EQ(runCli({"diff", flash, dir.file("missing.bin")}).exitCode, 3);
    EXPECT_EQ(runCli({"diff", flash}).exitCode, 2);
}

} // namespace
} // namespace x35
