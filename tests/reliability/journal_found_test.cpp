// The journal belongs to the file, not to the name it was made under: from a hard link made before or
// after it, a symbolic link, or the dump renamed or moved within its file system after an interrupted
// change, every command finds the one journal there is, tells of the interrupted change, settles it, and
// never starts a second one beside it. Where the journal cannot be looked for, nothing writes.

#include "base/io_seam.h"
#include "change/journal_place.h"
#include "flash/full_flash.h"
#include "tests/reliability/swept_commands.h"
#include "tests/support/cli_run.h"
#include "tests/support/fork_child.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace x35 {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::runCli;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// A folder of the case's own with a state folder of its own inside, so that every journal the case
// makes, beside a dump or kept away, is counted and no other case's is.
struct Case {
    TempDir dir;
    std::string dump = test::makeDemoFlash(dir);
    test::ScopedStateFolder state{dir.file("state")};
    std::vector<std::string> journals() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (entry.path().string().ends_with(kJournalSuffix))
                found.push_back(entry.path().string());
        return found;
    }
};

// An import killed at the dump's second write, its first range written and the rest not: a pending record
// with part of the change in the dump, which stays the same file, as after a real crash.
void killImportPartWay(const TempDir& dir, const std::string& dump) {
    const std::string picture = test::savePictureFor(dir, dump, test::kSweptPicture, "interrupted.bmp");
    const int status = test::runInChild([&] {
        test::DumpHooks calls(dir.path(), dump);
        int writes = 0;
        calls.beforeWrite = [&](int) {
            if (++writes == 2)
                ::_exit(0);
        };
        const ScopedFileCalls installed(calls);
        test::importPicture(dump, picture);
        return 1;
    });
    ASSERT_EQ(status, 0) << "the import was not killed at its second write";
    fs::remove(picture);
}

struct NameRow {
    const char* name;
    // Another way to the dump, made at the moment the row says; gives the name the commands are given.
    std::function<std::string(Case&)> otherName;
    enum class When { BeforeTheJournal, AfterAChange, AfterAnInterruptedChange } when;
};

std::string hardLink(Case& c) {
    fs::create_hard_link(c.dump, c.dir.file("h.bin"));
    return c.dir.file("h.bin");
}

const NameRow kNameRows[] = {
    {"AHardLinkMadeBeforeTheJournal",
     hardLink,
     NameRow::When::BeforeTheJournal},
    {"AHardLinkMadeAfterAChange",
     hardLink,
     NameRow::When::AfterAChange},
    {"AHardLinkMadeAfterAnInterruptedChange",
     hardLink,
     NameRow::When::AfterAnInterruptedChange},
    {"ASymbolicLinkMadeAfterAnInterruptedChange",
     [](Case& c) {
         fs::create_symlink(c.dump, c.dir.file("s.bin"));
         return c.dir.file("s.bin");
     },
     NameRow::When::AfterAnInterruptedChange},
    {"ARenameAfterAChange",
     [](Case& c) {
         fs::rename(c.dump, c.dir.file("u.bin"));
         return c.dir.file("u.bin");
     },
     NameRow::When::AfterAChange},
    {"ARenameAfterAnInterruptedChange",
     [](Case& c) {
         fs::rename(c.dump, c.dir.file("u.bin"));
         return c.dir.file("u.bin");
     },
     NameRow::When::AfterAnInterruptedChange},
    {"AMoveIntoAnotherFolderAfterAnInterruptedChange",
     [](Case& c) {
         fs::create_directory(c.dir.file("moved"));
         fs::rename(c.dump, c.dir.file("moved/u.bin"));
         return c.dir.file("moved/u.bin");
     },
     NameRow::When::AfterAnInterruptedChange},
};

class JournalFromAnyName : public testing::TestWithParam<NameRow> {};

TEST_P(JournalFromAnyName, IsTheOneJournalEveryCommandFindsAndSettles) {
    const NameRow& row = GetParam();
    Case c;
    const Bytes original = test::readFile(c.dump);
    std::string name;
    if (row.when == NameRow::When::BeforeTheJournal)
        name = row.otherName(c);
    if (row.when == NameRow::When::AfterAnInterruptedChange) {
        killImportPartWay(c.dir, c.dump);
        ASSERT_NE(test::readFile(c.dump), original) << "the interruption left nothing to put back";
        name = row.otherName(c);
        // A command that only reads tells of the change from the other name too, and writes nothing.
        const Bytes interrupted = test::readFile(name);
        for (const char* reading : {"info", "history"}) {
            const test::CliRun run = runCli({reading, name});
            EXPECT_EQ(run.exitCode, 0) << reading << ": " << run.err;
            EXPECT_TRUE(contains(run.err, "was interrupted")) << reading << ": " << run.err;
        }
        EXPECT_EQ(test::readFile(name), interrupted);
        // The CRC pass is never sealed over a mixed dump: the opening puts it back first.
        const test::CliRun fix = runCli({"crc", name, "--fix"});
        EXPECT_EQ(fix.exitCode, 0) << fix.err;
        EXPECT_TRUE(contains(fix.err + fix.out, "was interrupted")) << fix.err;
        EXPECT_EQ(test::readFile(name), original) << "the interrupted change was not put back";
    } else {
        test::changeThroughSession(c.dump, 0, 0x11);
        if (name.empty())
            name = row.otherName(c);
        // A second change through the other name goes into the same journal.
        test::changeThroughSession(name, 1, 0x22);
        const test::CliRun history = runCli({"history", name});
        EXPECT_EQ(history.exitCode, 0) << history.err;
        EXPECT_TRUE(contains(history.out, "\n2  ") && contains(history.out, "\n1  ")) << history.out;
        if (fs::exists(c.dump)) {
            const test::CliRun first = runCli({"history", c.dump});
            EXPECT_EQ(first.exitCode, 0) << first.err;
            EXPECT_EQ(first.out, history.out);
        }
        const test::CliRun undo = runCli({"undo", name, "--steps", "2"});
        EXPECT_EQ(undo.exitCode, 0) << undo.err;
        EXPECT_EQ(test::readFile(name), original);
    }
    EXPECT_EQ(c.journals().size(), 1u) << "journals: " << testing::PrintToString(c.journals());
}

INSTANTIATE_TEST_SUITE_P(Rows, JournalFromAnyName, testing::ValuesIn(kNameRows),
                         test::caseName<NameRow>);

// An index entry that cannot be read leaves it unknown where the journal is: a writing command writes
// nothing and says where it looked, a reading one says so and goes on.
TEST(JournalThatCannotBeLookedFor, StopsEveryWritingCommandAndIsToldByTheReadingOnes) {
    Case c;
    test::changeThroughSession(c.dump, 0, 0x11);
    fs::path entry;
    for (const auto& e : fs::recursive_directory_iterator(c.dir.file("state")))
        if (e.path().extension() == ".where")
            entry = e.path();
    ASSERT_FALSE(entry.empty()) << "no index entry was written";
    test::writeFile(entry.string(), Bytes{'?'});
    const Bytes changed = test::readFile(c.dump);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"crc", c.dump, "--fix"}, {"undo", c.dump}, {"import", c.dump, "--all", c.dir.path()}}) {
        const test::CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 3) << args[0] << ": " << run.err;
        EXPECT_TRUE(contains(run.err, "Cannot tell whether") && contains(run.err, "looked in") &&
                    contains(run.err, c.dump + kJournalSuffix))
            << run.err;
        EXPECT_EQ(test::readFile(c.dump), changed) << args[0];
    }
    const test::CliRun info = runCli({"info", c.dump});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_TRUE(contains(info.err, "Cannot tell whether")) << info.err;
}

} // namespace
} // namespace x35
