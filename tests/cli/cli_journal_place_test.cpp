// Where a dump's journal lives, seen from the command line: it belongs to the file, not to the name typed.

#include "flash/full_flash.h"
#include "change/journal_place.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace x35 {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::runCli;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// A demo dump and picture 5 exported beside it: importing it --invert changes the dump. The state folder
// is the case's own, so that no journal of an earlier case's dump is found through a reused inode number.
struct Dump {
    TempDir dir;
    std::string path = test::makeDemoFlash(dir);
    std::string picture = dir.file("5.bmp");
    Bytes original;
    // The unprivileged child of runAsNobody keeps journals there too.
    test::ScopedStateFolder state{dir.file("state"), 0777};
    Dump() {
        EXPECT_EQ(runCli({"export", path, "5", picture}).exitCode, 0);
        original = test::readFile(path);
    }
    std::string stateJournal() const {
        const FullFlash flash(path, FlashAccess::ReadOnly);
        return locateJournal(flash).names.at(1);
    }
};

TEST(JournalPlace, ASymbolicLinkFindsTheJournalOfTheFileItLeadsTo) {
    Dump d;
    const std::string link = d.dir.file("link.bin");
    fs::create_symlink(d.path, link);
    ASSERT_EQ(runCli({"import", link, "5", d.picture, "--invert"}).exitCode, 0);
    EXPECT_TRUE(test::fileExists(d.path + ".x35journal"));
    EXPECT_FALSE(test::fileExists(link + ".x35journal"));
    EXPECT_TRUE(contains(runCli({"history", d.path}).out, "import"));

    // Neither name of the journal is an output, whichever name of the dump the command was given.
    const Bytes journal = test::readFile(d.path + ".x35journal");
    for (const std::string& target : {d.path + ".x35journal", link + ".x35journal"}) {
        const test::CliRun run = runCli({"export", link, "5", target, "--format", "bmp"});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(contains(run.err, "is the journal of the flash being worked on")) << run.err;
    }
    EXPECT_EQ(test::readFile(d.path + ".x35journal"), journal);
    EXPECT_FALSE(test::fileExists(link + ".x35journal"));

    ASSERT_EQ(runCli({"undo", d.path}).exitCode, 0);
    EXPECT_EQ(test::readFile(d.path), d.original);
}

TEST(JournalPlace, AHardLinkedDumpKeepsItsJournalInTheStateFolderForEveryName) {
    Dump d;
    const std::string hard = d.dir.file("hard.bin");
    ASSERT_EQ(::link(d.path.c_str(), hard.c_str()), 0);
    const test::CliRun run = runCli({"import", d.path, "5", d.picture, "--invert"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "does not travel with the flash")) << run.err;
    EXPECT_FALSE(test::fileExists(d.path + ".x35journal"));
    EXPECT_FALSE(test::fileExists(hard + ".x35journal"));
    EXPECT_TRUE(test::fileExists(d.stateJournal()));
    EXPECT_TRUE(contains(runCli({"history", hard}).out, "import"));

    const test::CliRun output = runCli({"export", hard, "5", d.stateJournal(), "--format", "bmp"});
    EXPECT_EQ(output.exitCode, 2) << output.err;

    ASSERT_EQ(runCli({"undo", hard}).exitCode, 0);
    EXPECT_EQ(test::readFile(d.path), d.original);
}

TEST(JournalPlace, TheJournalsNameIsNoOutputBeforeAnyJournalExists) {
    Dump d;
    const test::CliRun run = runCli({"export", d.path, "5", d.path + ".x35journal", "--format", "bmp"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_FALSE(test::fileExists(d.path + ".x35journal"));
}

TEST(JournalPlace, AJournalInBothPlacesStopsEveryCommandNamingBoth) {
    Dump d;
    ASSERT_EQ(runCli({"import", d.path, "5", d.picture, "--invert"}).exitCode, 0);
    const Bytes changed = test::readFile(d.path);
    const std::string kept = d.stateJournal();
    fs::create_directories(fs::path(kept).parent_path());
    fs::copy_file(d.path + ".x35journal", kept);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", d.path}, {"undo", d.path}, {"crc", d.path, "--fix"}}) {
        const test::CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 3) << args[0] << ": " << run.err;
        EXPECT_TRUE(contains(run.err, d.path + ".x35journal") && contains(run.err, kept)) << run.err;
    }
    EXPECT_EQ(test::readFile(d.path), changed);
}

// A demo written over a dump leaves the old file's journal set aside, wherever it was kept, unless the old
// file lives on under another name: then the journal in the state folder is still that name's.
TEST(JournalPlace, ADemoOverADumpSetsAsideOnlyTheJournalsOfTheFileThatIsGone) {
    Dump d;
    const std::string hard = d.dir.file("hard.bin");
    ASSERT_EQ(::link(d.path.c_str(), hard.c_str()), 0);
    ASSERT_EQ(runCli({"import", d.path, "5", d.picture, "--invert"}).exitCode, 0);
    const std::string kept = d.stateJournal();
    const Bytes journal = test::readFile(kept);

    const test::CliRun overOneName = runCli({"demo", d.path, "--force"});
    ASSERT_EQ(overOneName.exitCode, 0) << overOneName.err;
    EXPECT_FALSE(contains(overOneName.out, "set aside")) << overOneName.out;
    EXPECT_EQ(test::readFile(kept), journal);
    EXPECT_TRUE(contains(runCli({"history", hard}).out, "import"));

    // hard.bin is now the only name of the changed file.
    const test::CliRun overTheLast = runCli({"demo", hard, "--force"});
    ASSERT_EQ(overTheLast.exitCode, 0) << overTheLast.err;
    EXPECT_TRUE(contains(overTheLast.out, "; the old journal was set aside as \"" + kept + ".replaced\"."))
        << overTheLast.out;
    EXPECT_FALSE(test::fileExists(kept));
    EXPECT_EQ(test::readFile(kept + ".replaced"), journal);
    EXPECT_TRUE(contains(runCli({"history", hard}).out, "No changes are recorded"));
}

// A dump on a medium written only in place: its folder is closed to the user, the file itself is not.
TEST(JournalPlace, AFolderTheUserCannotWriteKeepsTheJournalAwayAndTheDryRunForesees) {
    Dump d;
    fs::create_directory(d.dir.file("ro"));
    const std::string path = d.dir.file("ro/flash.bin");
    fs::copy_file(d.path, path);
    const std::string skin = d.dir.file("other.skn");
    ASSERT_EQ(runCli({"skin-export", test::makeInvertedDemoFlash(d.dir, "other.bin"), skin}).exitCode, 0);
    ::chmod(path.c_str(), 0666);
    ::chmod(d.dir.file("ro").c_str(), 0555);
    fs::create_directory(d.dir.file("closed"));
    ::chmod(d.dir.file("closed").c_str(), 0555);
    const Bytes before = test::readFile(path);
    const int status = test::runAsNobody([&] {
        // With no state folder to keep it in either, the dry run says what the real run then meets.
        ::setenv("XDG_STATE_HOME", d.dir.file("closed").c_str(), 1);
        const test::CliRun dry = runCli({"skin-insert", path, skin, "--dry-run"});
        const test::CliRun refused = runCli({"skin-insert", path, skin});
        if (dry.exitCode != 3 || !contains(dry.err, "could not be made") || refused.exitCode != 3 ||
            test::readFile(path) != before)
            return false;
        ::setenv("XDG_STATE_HOME", d.dir.file("state").c_str(), 1);
        const test::CliRun dryAgain = runCli({"skin-insert", path, skin, "--dry-run"});
        const test::CliRun real = runCli({"skin-insert", path, skin});
        return dryAgain.exitCode == 0 && real.exitCode == 0 && contains(real.err, "does not travel") &&
               test::readFile(path) != before && runCli({"undo", path}).exitCode == 0 &&
               test::readFile(path) == before;
    });
    if (status == 77)
        GTEST_SKIP() << "needs root to act as another user";
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(test::fileExists(path + ".x35journal"));
}

} // namespace
} // namespace x35
