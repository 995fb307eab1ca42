// A file that is no dump (random bytes of a dump's size) and a dump cut short of its picture table get one
// answer from every command: the same line, exit 3, "Nothing was written." only where the command would
// have written the dump, and the file as it was.

#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace x35 {
namespace {

using test::runCli;
using test::TempDir;

enum class Writes { Dump, Nothing };

struct CommandCase {
    std::vector<std::string> args; // %F: the file under test, %D/: the test's folder
    Writes writes;
};

const std::vector<CommandCase> kCommands = {
    {{"info", "%F"}, Writes::Nothing},
    {{"info", "%F", "--json"}, Writes::Nothing},
    {{"list", "%F"}, Writes::Nothing},
    {{"list", "%F", "--json"}, Writes::Nothing},
    {{"crc", "%F"}, Writes::Nothing},
    {{"crc", "%F", "--fix"}, Writes::Dump},
    {{"export", "%F", "5", "%D/five.bmp"}, Writes::Nothing},
    {{"export", "%F", "--all", "%D/all"}, Writes::Nothing},
    {{"gallery", "%F", "%D/sheet.png"}, Writes::Nothing},
    {{"skin-export", "%F", "%D/out.skn"}, Writes::Nothing},
    {{"diff", "%F", "%D/demo.bin"}, Writes::Nothing},
    {{"history", "%F"}, Writes::Nothing},
    {{"history", "show", "%F", "1"}, Writes::Nothing},
    {{"import", "%F", "5", "%D/picture.bmp"}, Writes::Dump},
    {{"import", "%F", "5", "%D/picture.bmp", "--dry-run"}, Writes::Dump},
    {{"import", "%F", "--all", "%D/pictures"}, Writes::Dump},
    {{"skin-insert", "%F", "%D/demo.skn"}, Writes::Dump},
    {{"skin-insert", "%F", "%D/demo.skn", "--dry-run"}, Writes::Dump},
    {{"undo", "%F"}, Writes::Dump},
    {{"redo", "%F"}, Writes::Dump},
    {{"restore", "%F"}, Writes::Dump},
    {{"restore", "%F", "--dry-run"}, Writes::Dump},
};

TEST(CliNoDump, ARandomFileAndACutDumpGetOneAnswerFromEveryCommand) {
    TempDir dir;
    const std::string demo = test::makeDemoFlash(dir, "demo.bin");
    ASSERT_EQ(runCli({"export", demo, "5", dir.file("picture.bmp")}).exitCode, 0);
    ASSERT_EQ(runCli({"export", demo, "--all", dir.file("pictures")}).exitCode, 0);
    ASSERT_EQ(runCli({"skin-export", demo, dir.file("demo.skn")}).exitCode, 0);
    std::vector<uint8_t> bytes = test::readFile(demo);
    // Random bytes (of a seed whose version byte has a picture table, which is then noise).
    std::vector<uint8_t> noise(bytes.size());
    std::mt19937 random(7);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(random());
    test::writeFile(dir.file("random.bin"), noise);
    bytes.resize(3'000'000);
    test::writeFile(dir.file("cut.bin"), bytes);

    const struct {
        const char* file;
        const char* answer;
    } kFiles[] = {
        {"random.bin", "\" is no full flash dump of a C35i or S35: "},
        {"cut.bin", "\" is no full flash dump of a C35i or S35: it is too short to hold the picture table"},
    };
    for (const auto& f : kFiles) {
        const std::string path = dir.file(f.file);
        const uint64_t before = test::fileHash(path);
        std::string firstAnswer;
        for (const CommandCase& c : kCommands) {
            std::vector<std::string> args;
            for (const std::string& a : c.args)
                args.push_back(a == "%F" ? path : a.rfind("%D/", 0) == 0 ? dir.file(a.substr(3)) : a);
            const test::CliRun run = runCli(args);
            const std::string said = args[0] + " " + args[1] + " on " + f.file + ": " + run.err;
            EXPECT_EQ(run.exitCode, 3) << said;
            // One line, the last of stderr, alike for every command but for what a writing one adds.
            const size_t at = run.err.rfind("x35skin-cli: ");
            ASSERT_NE(at, std::string::npos) << said;
            std::string line = run.err.substr(at);
            EXPECT_NE(line.find(f.answer), std::string::npos) << said;
            const std::string written = " Nothing was written.\n";
            const bool saysWritten = line.ends_with(written);
            EXPECT_EQ(saysWritten, c.writes == Writes::Dump) << said;
            if (saysWritten)
                line = line.substr(0, line.size() - written.size()) + "\n";
            if (firstAnswer.empty())
                firstAnswer = line;
            EXPECT_EQ(line, firstAnswer) << said;
            EXPECT_EQ(run.err.find("does not look like"), std::string::npos) << said;
            EXPECT_EQ(test::fileHash(path), before) << said;
        }
    }
    // What a reading command could read it still shows.
    const test::CliRun info = runCli({"info", dir.file("random.bin")});
    EXPECT_NE(info.out.find("Pictures:         564"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("CRC:              damaged"), std::string::npos) << info.out;
    const nlohmann::json json = nlohmann::json::parse(runCli({"info", dir.file("cut.bin"), "--json"}).out);
    EXPECT_EQ(json["crc"]["state"], "damaged") << json.dump();
}

} // namespace
} // namespace x35
