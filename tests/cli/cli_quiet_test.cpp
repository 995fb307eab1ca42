// -q on every command: nothing on standard error but errors, nothing on standard output but what was
// asked for (a listing, a document, a difference), even where the run has notices, skips, CRC lines or a
// journal's notice to give.

#include "flash/crc_pass.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace x35 {
namespace {

using test::runCli;
using test::TempDir;

TEST(CliQuiet, EveryCommandSaysOnlyWhatWasAskedFor) {
    TempDir dir;
    const std::string dump = test::makeDemoFlash(dir, "d.bin");
    const std::string stale = test::makeDemoFlash(dir, "stale.bin");
    test::patchFile(stale, kStoredCrcOffset, {0, 0, 0, 0});
    const std::string other = test::makeInvertedDemoFlash(dir, "other.bin");
    ASSERT_EQ(runCli({"skin-export", other, dir.file("other.skn")}).exitCode, 0);
    ASSERT_EQ(runCli({"export", dump, "--all", dir.file("pictures")}).exitCode, 0);
    test::writeText(dir.file("pictures/notes.txt"), "not a picture");

    const auto D = [&](const char* name) { return dir.file(name); };
    enum class Out { Nothing, Something };
    const struct {
        std::vector<std::string> args;
        int exitCode;
        Out out;
    } cases[] = {
        {{"demo", D("new.bin")}, 0, Out::Nothing},
        {{"info", dump}, 0, Out::Something},
        {{"list", dump, "--json"}, 0, Out::Something},
        {{"crc", dump}, 0, Out::Nothing},
        {{"crc", stale, "--fix"}, 0, Out::Nothing},             // its CRC lines
        {{"export", dump, "5", D("five.bmp")}, 0, Out::Nothing},
        {{"export", dump, "--all", D("again")}, 0, Out::Nothing}, // its Skipped lines
        {{"import", other, "--all", D("pictures")}, 0, Out::Nothing}, // notes.txt ignored
        {{"skin-insert", dump, D("other.skn"), "--dry-run"}, 0, Out::Nothing},
        {{"skin-insert", dump, D("other.skn")}, 0, Out::Nothing}, // CRC lines, skips, the journal's notice
        {{"gallery", dump, D("sheet.png")}, 0, Out::Nothing},
        {{"skin-export", dump, D("d.skn")}, 0, Out::Nothing},
        {{"skin-info", D("other.skn"), "--json"}, 0, Out::Something},
        {{"diff", dump, other}, 1, Out::Something},
        {{"history", dump}, 0, Out::Something},
        {{"history", "show", dump, "1"}, 0, Out::Something},
        {{"undo", dump}, 0, Out::Nothing},
        {{"redo", dump}, 0, Out::Nothing},
        {{"restore", dump, "--dry-run"}, 0, Out::Nothing},
        {{"restore", dump}, 0, Out::Nothing},
        {{"help", "info"}, 0, Out::Something},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-q");
        const test::CliRun run = runCli(args);
        const std::string said = args[0] + " " + args[1] + ":\n" + run.out + run.err;
        EXPECT_EQ(run.exitCode, c.exitCode) << said;
        EXPECT_EQ(run.err, "") << said;
        EXPECT_EQ(run.out.empty(), c.out == Out::Nothing) << said;
    }
    EXPECT_TRUE(test::fileExists(D("new.bin")));
}

} // namespace
} // namespace x35
