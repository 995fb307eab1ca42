#include "base/error.h"
#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace x35 {
namespace {

using test::runCli;
using test::TempDir;

struct AccessCase {
    std::vector<std::string> args; // "%F" stands for the dump, "%D" for the test's folder
    int exitCode;
    std::string fragment; // in stderr when the command fails, in stdout otherwise
};

std::vector<std::string> expand(const std::vector<std::string>& args, const std::string& flash,
                                const TempDir& dir) {
    std::vector<std::string> out;
    for (const std::string& a : args)
        out.push_back(a == "%F" ? flash : a.rfind("%D", 0) == 0 ? dir.path() + a.substr(2) : a);
    return out;
}

// Runs each case; a mismatch is printed, since the cases may run in a child process.
bool runCases(const std::vector<AccessCase>& cases, const std::string& flash, const TempDir& dir) {
    bool ok = true;
    for (const AccessCase& c : cases) {
        const std::vector<std::string> args = expand(c.args, flash, dir);
        const test::CliRun run = runCli(args);
        const std::string& text = c.exitCode == 0 ? run.out : run.err;
        if (run.exitCode != c.exitCode || text.find(c.fragment) == std::string::npos) {
            std::fprintf(stderr, "%s: exit %d, out: %s err: %s\n", args[0].c_str(), run.exitCode,
                         run.out.substr(0, 200).c_str(), run.err.c_str());
            ok = false;
        }
    }
    return ok;
}

TEST(CliAccess, AWriteProtectedDumpCanBeReadButNotWritten) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    ASSERT_EQ(runCli({"skin-export", flash, dir.file("mine.skn")}).exitCode, 0);
    ASSERT_EQ(runCli({"export", flash, "5", dir.file("five.bmp")}).exitCode, 0);
    ::chmod(flash.c_str(), 0444);
    const uint64_t before = test::fileHash(flash);
    const std::string denied = "no permission to write to it";
    const std::vector<AccessCase> cases = {
        {{"info", "%F"}, 0, "Hard ID:"},
        {{"list", "%F"}, 0, "513_wbmp"},
        {{"crc", "%F"}, 0, "The stored CRC matches."},
        {{"export", "%F", "5", "%D/out.bmp"}, 0, "Changed:"},
        {{"export", "%F", "--all", "%D/pics"}, 0, "Changed:"},
        {{"gallery", "%F", "%D/sheet.png"}, 0, "Changed:"},
        {{"skin-export", "%F", "%D/copy.skn"}, 0, "Changed:"},
        {{"skin-insert", "%F", "%D/mine.skn", "--dry-run"}, 0, "Would change: nothing; "},
        {{"import", "%F", "5", "%D/five.bmp", "--dry-run"}, 0, "Would change: nothing; "},
        {{"diff", "%F", "%D/mine.skn"}, 0, "No picture differs."},
        {{"crc", "%F", "--fix"}, 3, denied},
        {{"import", "%F", "5", "%D/five.bmp"}, 3, denied},
        {{"skin-insert", "%F", "%D/mine.skn"}, 3, denied},
    };
    const int status = test::runAsNobody([&] {
        // Another user has a state folder of its own: root's, which the tests before this one filled (an
        // index there may name a dump of a reused inode), is not nobody's to read.
        char state[] = "/tmp/x35-nobody-state-XXXXXX";
        if (::mkdtemp(state) == nullptr)
            return false;
        ::setenv("XDG_STATE_HOME", state, 1);
        const bool passed = runCases(cases, flash, dir);
        std::error_code error;
        std::filesystem::remove_all(state, error);
        return passed;
    });
    if (status == 77)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::fileHash(flash), before);
}

// Readers read beside each other and beside the one writer; a second writer is refused, and a change waits
// for the readers in progress, for a bounded time.
TEST(CliAccess, ReadersReadBesideAWriterAndASecondWriterIsRefused) {
    TempDir dir;
    const std::string flash = test::makeDemoFlash(dir);
    test::patchFile(flash, kStoredCrcOffset, {0, 0, 0, 0});
    const std::string locked = "locked by another program";
    {
        const FullFlash reader(flash, FlashAccess::ReadOnly);
        EXPECT_TRUE(runCases({{{"info", "%F"}, 0, "Hard ID:"},
                              {{"skin-export", "%F", "%D/a.skn"}, 0, "Changed:"},
                              {{"crc", "%F", "--fix"}, 3, "another program is reading it"}},
                             flash, dir));
    }
    {
        const FullFlash writer(flash);
        EXPECT_TRUE(runCases({{{"info", "%F"}, 0, "Hard ID:"},
                              {{"list", "%F"}, 0, "1_wbmp"},
                              {{"crc", "%F", "--fix"}, 3, locked}},
                             flash, dir));
        EXPECT_THROW(FullFlash second(flash), Error);
    }
}

} // namespace
} // namespace x35
