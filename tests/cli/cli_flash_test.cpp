#include "base/hex_text.h"
#include "flash/crc_pass.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace x35 {
namespace {

using test::runCli;
using test::TempDir;

TEST(CliFlash, DemoInfoListCrcOnBothModels) {
    TempDir dir;
    for (const auto& [model, hardId, count] :
         {std::tuple{"c3i", "C3I", 513}, std::tuple{"s35", "S35", 564}}) {
        const std::string path = dir.file(std::string(model) + ".bin");
        const test::CliRun demo = runCli({"demo", path, "--model", model});
        ASSERT_EQ(demo.exitCode, 0) << demo.err;

        const test::CliRun info = runCli({"info", path, "--json"});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const auto infoJson = nlohmann::json::parse(info.out);
        EXPECT_EQ(infoJson["hard_id"], hardId) << info.out;
        // The number stays a number; its hexadecimal form, as every text shows it, comes beside it.
        EXPECT_EQ(infoJson["firmware_version"], 0x24);
        EXPECT_EQ(infoJson["firmware_version_hex"], "24");
        EXPECT_EQ(infoJson["pictures"], count);
        EXPECT_EQ(infoJson["crc"]["match"], true);

        EXPECT_EQ(infoJson["crc"]["computed_hex"][0], hexText(infoJson["crc"]["computed"][0], 4));
        EXPECT_EQ(infoJson["crc"]["stored_hex"][1], hexText(infoJson["crc"]["stored"][1], 4));

        // A header names the columns; --no-header leaves the rows alone, for scripts.
        const test::CliRun list = runCli({"list", path});
        ASSERT_EQ(list.exitCode, 0) << list.err;
        EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), count + 1);
        EXPECT_EQ(list.out.rfind("Picture   Width Height Padded Offset     Bytes\n"
                                 "1_wbmp      101     80    104 0x000A0000  1040\n",
                                 0),
                  0u)
            << list.out.substr(0, 120);
        const test::CliRun rows = runCli({"list", path, "--no-header"});
        EXPECT_EQ(std::count(rows.out.begin(), rows.out.end(), '\n'), count);
        EXPECT_EQ(rows.out.rfind("1_wbmp      101     80    104 0x000A0000  1040\n", 0), 0u)
            << rows.out.substr(0, 80);

        const auto listJson = nlohmann::json::parse(runCli({"list", path, "--json"}).out);
        ASSERT_EQ(listJson.size(), static_cast<size_t>(count));
        EXPECT_EQ(listJson[4], (nlohmann::json{{"name", "5_wbmp"},
                                               {"number", 5},
                                               {"past_end", false},
                                               {"width", 101},
                                               {"height", 80},
                                               {"padded_width", 104},
                                               {"offset", listJson[4]["offset"]},
                                               {"offset_hex", hexText(listJson[4]["offset"], 8)},
                                               {"packed_size", 1040}}));

        EXPECT_EQ(runCli({"crc", path}).exitCode, 0);

        // Another layout: the same first picture, 256 KiB further in.
        const std::string moved = dir.file(std::string(model) + "-layout1.bin");
        ASSERT_EQ(runCli({"demo", moved, "--model", model, "--layout", "1"}).exitCode, 0);
        EXPECT_EQ(runCli({"list", moved, "--no-header"})
                      .out.rfind("1_wbmp      101     80    104 0x000E0000  1040\n", 0),
                  0u);
        EXPECT_EQ(runCli({"crc", moved}).exitCode, 0);
    }
}

TEST(CliFlash, AZeroedPairIsReportedThenFixed) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const auto good = test::readFile(path);
    test::patchFile(path, kStoredCrcOffset, {0, 0, 0, 0});
    const uint64_t stale = test::fileHash(path);

    const test::CliRun check = runCli({"crc", path});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.out.find("CRC stored:   0x0000 : 0x0000"), std::string::npos) << check.out;
    EXPECT_EQ(test::fileHash(path), stale) << "a check writes nothing";
    EXPECT_NE(runCli({"info", path}).out.find("stale"), std::string::npos);

    const test::CliRun fix = runCli({"crc", path, "--fix"});
    EXPECT_EQ(fix.exitCode, 0) << fix.err;
    // "CRC stored" is what the file held before; the Changed: line says what it becomes.
    EXPECT_NE(fix.out.find("CRC stored:   0x0000 : 0x0000"), std::string::npos) << fix.out;
    const size_t computed = fix.out.find("CRC computed: ");
    ASSERT_NE(computed, std::string::npos) << fix.out;
    const std::string pair = fix.out.substr(computed + 14, 15);
    EXPECT_NE(fix.out.find("Changed: wrote the corrected CRC, which becomes " + pair), std::string::npos)
        << fix.out;
    EXPECT_EQ(test::readFile(path), good);

    // The dry run of a change says the same of the pair the file holds, not of the one it would write.
    const std::string skin = dir.file("inverted.skn");
    const std::string inverted = test::makeInvertedDemoFlash(dir, "inverted.bin");
    ASSERT_EQ(runCli({"skin-export", inverted, skin}).exitCode, 0);
    const std::string held = runCli({"crc", path}).out.substr(computed + 14, 15);
    const test::CliRun dry = runCli({"skin-insert", path, skin, "--dry-run"});
    EXPECT_NE(dry.out.find("CRC stored:   " + held), std::string::npos) << dry.out;
    EXPECT_EQ(dry.out.find("CRC computed: " + held), std::string::npos) << "the pictures change the CRC";
}

TEST(CliFlash, VersionsWithoutPicturesOrChecksum) {
    TempDir dir;
    const std::string old = test::makeDemoFlash(dir, "old.bin", PhoneModel::C3I, 0x15);
    const test::CliRun list = runCli({"list", old});
    EXPECT_EQ(list.exitCode, 3);
    EXPECT_NE(list.err.find("firmware version 0x15 is not supported (0x16 or later is needed)"),
              std::string::npos)
        << list.err;
    EXPECT_EQ(nlohmann::json::parse(runCli({"info", old, "--json"}).out)["supported"], false);

    const std::string noCrc = test::makeDemoFlash(dir, "nocrc.bin", PhoneModel::C3I, 0x1F);
    const test::CliRun crc = runCli({"crc", noCrc, "--fix"});
    EXPECT_EQ(crc.exitCode, 0);
    EXPECT_NE(crc.out.find("carries no CRC"), std::string::npos);
    // "absent", told apart from a block table that is damaged.
    EXPECT_EQ(nlohmann::json::parse(runCli({"info", noCrc, "--json"}).out)["crc"],
              nlohmann::json({{"state", "absent"}}));
}

TEST(CliFlash, ErrorsAreOneLineWithTheirExitCode) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const std::string existing = test::makeDemoFlash(dir);
    const Case cases[] = {
        {{"info", dir.file("missing.bin")}, 3},
        {{"list", dir.path()}, 3},
        {{"demo", existing}, 3},
        {{"demo", dir.file("x.bin"), "--firmware", "1G"}, 2},
        {{"demo", dir.file("x.bin"), "--version", "24"}, 2},
        {{"demo", dir.file("x.bin"), "--model", "s45"}, 2},
        {{"demo", dir.file("x.bin"), "--layout", "10"}, 2},
        {{"info"}, 2},
        {{"frobnicate"}, 2},
        {{}, 2},
    };
    for (const Case& c : cases) {
        const test::CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << (c.args.empty() ? "" : c.args[0]) << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("x35skin-cli: ", 0), 0u) << run.err;
    }
    EXPECT_EQ(runCli({"--version"}).exitCode, 0);
    EXPECT_EQ(runCli({"crc", "--help"}).exitCode, 0);
}

TEST(CliFlash, MistakesAreMetWithHelp) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {{"lst", "x.bin"}, 2, "x35skin-cli: unknown command 'lst'; did you mean 'list'?\n"},
        {{"skin-exprot"}, 2, "x35skin-cli: unknown command 'skin-exprot'; did you mean 'skin-export'?\n"},
        {{"INFO"}, 2, "x35skin-cli: unknown command 'INFO'; did you mean 'info'?\n"},
        {{"skin"}, 2, "did you mean 'skin-export', 'skin-info' or 'skin-insert'?"},
        {{"zzzzzzzz"}, 2, "x35skin-cli: unknown command 'zzzzzzzz'; 'x35skin-cli help' lists the commands\n"},
        {{"help", "lst"}, 2, "unknown command 'lst'; did you mean 'list'?"},
    };
    for (const Case& c : cases) {
        const test::CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << ": " << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }

    // help prints what --help prints, for the program and for one command.
    for (const std::vector<std::string>& command : {std::vector<std::string>{}, {"crc"}, {"skin-insert"}}) {
        std::vector<std::string> help{"help"};
        help.insert(help.end(), command.begin(), command.end());
        std::vector<std::string> flag = command;
        flag.push_back("--help");
        const test::CliRun viaHelp = runCli(help);
        EXPECT_EQ(viaHelp.exitCode, 0) << viaHelp.err;
        EXPECT_FALSE(viaHelp.out.empty());
        EXPECT_EQ(viaHelp.out, runCli(flag).out);
    }
}

// The help says what each option takes and leaves the rules to the descriptions: none of CLI11's own
// leftovers, and the options of a choice (PICTURE OUT or --all) listed as the command's own.
TEST(CliFlash, HelpListsEveryOptionInItsOwnWords) {
    const test::CliRun program = runCli({"--help"});
    ASSERT_EQ(program.exitCode, 0);
    std::vector<std::string> commands;
    const size_t list = program.out.find("Commands:\n");
    ASSERT_NE(list, std::string::npos) << program.out;
    for (size_t at = program.out.find('\n', list) + 1; at < program.out.size() && program.out[at] == ' ';
         at = program.out.find('\n', at) + 1) {
        const size_t name = program.out.find_first_not_of(' ', at);
        commands.push_back(program.out.substr(name, program.out.find(' ', name) - name));
    }
    EXPECT_GE(commands.size(), 15u);
    for (const std::string& command : commands) {
        const test::CliRun help = runCli({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command;
        for (const char* leftover : {"Needs:", "Excludes:", "REQUIRED", "TEXT ...", "Option Group"})
            EXPECT_EQ(help.out.find(leftover), std::string::npos) << command << " says " << leftover << ":\n"
                                                                  << help.out;
        EXPECT_EQ(help.out.find("-h,--help"), help.out.rfind("-h,--help")) << command << ": one --help\n"
                                                                           << help.out;
    }
    for (const char* command : {"export", "import"}) {
        const std::string out = runCli({command, "--help"}).out;
        EXPECT_NE(out.find(" FLASH [PICTURE] ["), std::string::npos) << out;
        EXPECT_NE(out.find("\n  PICTURE "), std::string::npos) << out;
        EXPECT_NE(out.find("\n  --all DIR "), std::string::npos) << out;
    }
}

TEST(CliFlash, ModelNamesAsPeopleWriteThem) {
    TempDir dir;
    for (const auto& [name, hardId] :
         {std::pair{"c3i", "C3I"}, std::pair{"C35i", "C3I"}, std::pair{"cm35", "C3I"},
          std::pair{"CM35", "C3I"}, std::pair{"s35", "S35"}, std::pair{"S35", "S35"}}) {
        const std::string path = dir.file(std::string(name) + ".bin");
        const test::CliRun demo = runCli({"demo", path, "--model", name});
        ASSERT_EQ(demo.exitCode, 0) << name << ": " << demo.err;
        EXPECT_NE(runCli({"info", path}).out.find(std::string("Hard ID:          ") + hardId),
                  std::string::npos)
            << name;
    }
    const test::CliRun bad = runCli({"demo", dir.file("s45.bin"), "--model", "s45"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_FALSE(test::fileExists(dir.file("s45.bin")));
}

TEST(CliFlash, AFileOfAnotherFormatIsNoDump) {
    TempDir dir;
    // A ZIP large enough to pass for a dump by its size.
    std::vector<uint8_t> zip(kMinimumFlashSize + 10, 0);
    zip[0] = 'P';
    zip[1] = 'K';
    zip[2] = 3;
    zip[3] = 4;
    const std::string path = dir.file("skins.zip");
    test::writeFile(path, zip);
    for (const char* command : {"info", "list", "crc"}) {
        const test::CliRun run = runCli({command, path});
        EXPECT_EQ(run.exitCode, 3) << command;
        EXPECT_EQ(run.err, "x35skin-cli: " + path + " is a ZIP archive, not a full flash\n");
    }
    EXPECT_EQ(runCli({"crc", path, "--fix"}).exitCode, 3);
    EXPECT_EQ(test::readFile(path), zip);
}

} // namespace
} // namespace x35

namespace x35 {
namespace {

// JSON alike everywhere: numbers as numbers with their hex digits beside them under _hex, the picture's
// number beside its name, and the journal's changes as JSON too.
TEST(CliJson, NumbersAndHexAlikeAndTheHistoryToo) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const nlohmann::json list = nlohmann::json::parse(runCli({"list", path, "--json"}).out);
    ASSERT_GT(list.size(), 5u);
    size_t pastEnd = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        EXPECT_EQ(list[k]["number"], k + 1);
        EXPECT_EQ(list[k]["name"], std::to_string(k + 1) + "_wbmp");
        const uint64_t end = list[k]["offset"].get<uint64_t>() + list[k]["packed_size"].get<uint64_t>();
        EXPECT_EQ(list[k]["past_end"], end > 4u * 1024 * 1024) << k;
        pastEnd += list[k]["past_end"].get<bool>() ? 1 : 0;
    }
    EXPECT_GT(pastEnd, 0u) << "the demo flash has entries past its end, as export --all skips";

    const std::string skin = dir.file("d.skn");
    ASSERT_EQ(runCli({"skin-export", path, skin}).exitCode, 0);
    const nlohmann::json skinInfo = nlohmann::json::parse(runCli({"skin-info", skin, "--json"}).out);
    const nlohmann::json info = nlohmann::json::parse(runCli({"info", path, "--json"}).out);
    EXPECT_EQ(skinInfo["soft_version"], info["firmware_version"]);
    EXPECT_EQ(skinInfo["soft_version_hex"], info["firmware_version_hex"]);

    EXPECT_EQ(nlohmann::json::parse(runCli({"history", path, "--json"}).out)["changes"], nlohmann::json::array());
    ASSERT_EQ(runCli({"export", path, "5", dir.file("five.bmp")}).exitCode, 0);
    ASSERT_EQ(runCli({"import", path, "5", dir.file("five.bmp"), "--invert"}).exitCode, 0);
    ASSERT_EQ(runCli({"undo", path}).exitCode, 0);
    const nlohmann::json history = nlohmann::json::parse(runCli({"history", path, "--json"}).out);
    ASSERT_EQ(history["changes"].size(), 1u) << history.dump();
    const nlohmann::json& change = history["changes"][0];
    EXPECT_EQ(change["number"], 1);
    EXPECT_EQ(change["command"], "import");
    EXPECT_EQ(change["arguments"], "5 " + dir.file("five.bmp") + " --invert");
    EXPECT_EQ(change["pictures"], nlohmann::json::array({"5_wbmp"}));
    EXPECT_EQ(change["crc"], true);
    EXPECT_EQ(change["bytes"], 1044);
    EXPECT_EQ(change["state"], "undone");
    EXPECT_TRUE(change["time"].is_number());
}

} // namespace
} // namespace x35
