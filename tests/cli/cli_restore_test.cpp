// restore from the command line: the dump as it was before its journal's first change, however many changes
// the journal has dropped since, and the refusals that leave it as it is.

#include "change/journal.h"
#include "change/journal_format.h"
#include "flash/crc_pass.h"
#include "tests/support/cli_run.h"
#include "tests/support/journal_write.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;
using test::contains;

// 35 changes, past the bound of 32: picture 1 again and again (every third change), the others once each,
// each with the CRC pair: 23 pictures in all, for 8_wbmp holds no byte.
struct ManyChanges {
    TempDir dir;
    std::string path = test::makeDemoFlash(dir);
    std::string journal = journalPathOf(path);
    Bytes original = test::readFile(path);

    ManyChanges() {
        FullFlash flash(path);
        for (size_t k = 0; k < 35; ++k)
            journaledWrite(flash, "import",
                           test::pictureRanges(flash, {k % 3 == 0 ? 0 : k}, static_cast<uint8_t>(k + 1)));
    }
};

TEST(CliRestore, BringsBackTheFirstSeenBytesAfterMoreChangesThanTheJournalKeeps) {
    ManyChanges f;
    const Bytes changed = test::readFile(f.path);
    const test::CliRun history = test::runCli({"history", f.path});
    ASSERT_EQ(history.exitCode, 0) << history.err;
    EXPECT_TRUE(
        contains(history.out, " bytes) and the CRC is kept: 'x35skin-cli restore " + f.path + "' writes it back."))
        << history.out;

    const test::CliRun restore = test::runCli({"restore", f.path});
    ASSERT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_TRUE(contains(restore.out, "Changed: 23 pictures (")) << restore.out;
    EXPECT_TRUE(contains(restore.out, " bytes) and the CRC written back into ")) << restore.out;
    EXPECT_EQ(test::readFile(f.path), f.original);

    // One change, which undo takes back whole; a second restore finds nothing to write.
    const test::CliRun again = test::runCli({"restore", f.path});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(contains(again.out, "Changed: nothing;")) << again.out;
    {
        FullFlash flash(f.path);
        EXPECT_EQ(Journal(flash).history().front().command, "restore");
    }
    const test::CliRun undo = test::runCli({"undo", f.path});
    ASSERT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_EQ(test::readFile(f.path), changed);
}

// The kept changes are taken back with the original, from wherever undo left the dump among them.
TEST(CliRestore, WithoutDroppedChangesTakesBackTheKeptOnesAndHistorySaysNothingOfAnOriginal) {
    for (const char* undone : {"0", "1", "2"}) {
        SCOPED_TRACE(undone);
        TempDir dir;
        const std::string path = test::makeDemoFlash(dir);
        const Bytes original = test::readFile(path);
        {
            FullFlash flash(path);
            journaledWrite(flash, "import", test::pictureRanges(flash, {2}, 0x40));
            journaledWrite(flash, "skin-insert", test::pictureRanges(flash, {2, 5}, 0x41));
            journaledWrite(flash, "import", test::pictureRanges(flash, {9}, 0x42));
        }
        if (*undone != '0') {
            ASSERT_EQ(test::runCli({"undo", path, "--steps", undone}).exitCode, 0);
        }
        const test::CliRun history = test::runCli({"history", path});
        EXPECT_FALSE(contains(history.out, "The original")) << history.out;
        const test::CliRun restore = test::runCli({"restore", "-q", path});
        ASSERT_EQ(restore.exitCode, 0) << restore.err;
        EXPECT_EQ(test::readFile(path), original);
    }
}

// Another program's byte beside the tool's changes is kept; the CRC pair is the one the bytes then need.
TEST(CliRestore, KeepsWhatAnotherProgramChangedOutsideTheToolsRanges) {
    ManyChanges f;
    test::patchFile(f.path, 0x300000, {0x42});
    const test::CliRun run = test::runCli({"restore", f.path});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "Kept what another program changed since the journal's first change"))
        << run.err;
    Bytes expected = f.original;
    expected[0x300000] = 0x42;
    const Bytes now = test::readFile(f.path);
    for (size_t i = 0; i < now.size(); ++i) {
        if (i < kStoredCrcOffset || i >= kStoredCrcOffset + 4) {
            ASSERT_EQ(now[i], expected[i]) << "at " << i;
        }
    }
    EXPECT_EQ(test::runCli({"crc", f.path}).exitCode, 0);
}

TEST(CliRestore, IsRefusedAndWritesNothingWhenItCannotKnowOrTheDumpChangedOutside) {
    const struct {
        const char* name;
        std::function<void(ManyChanges&)> make;
        const char* says;
    } cases[] = {
        {"no journal", [](ManyChanges& f) { std::filesystem::remove(f.journal); }, "it has no journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManyChanges f;
        c.make(f);
        const Bytes dump = test::readFile(f.path);
        const bool hadJournal = test::fileExists(f.journal);
        const Bytes journal = hadJournal ? test::readFile(f.journal) : Bytes{};
        for (const char* dryRun : {"--dry-run", ""}) {
            std::vector<std::string> args{"restore", f.path};
            if (*dryRun)
                args.push_back(dryRun);
            const test::CliRun run = test::runCli(args);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_TRUE(contains(run.err, "Refused to restore")) << run.err;
            EXPECT_TRUE(contains(run.err, c.says)) << run.err;
            EXPECT_TRUE(contains(run.out, *dryRun ? "Would change: nothing." : "Changed: nothing."))
                << run.out;
            EXPECT_EQ(test::readFile(f.path), dump);
            EXPECT_EQ(test::fileExists(f.journal), hadJournal);
            if (hadJournal) {
                EXPECT_EQ(test::readFile(f.journal), journal);
            }
        }
    }
}

TEST(CliRestore, ADryRunSaysWhatItWouldWriteAndWritesNothing) {
    ManyChanges f;
    const Bytes dump = test::readFile(f.path);
    const Bytes journal = test::readFile(f.journal);
    const test::CliRun run = test::runCli({"restore", "--dry-run", f.path});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "Would change: 23 pictures (")) << run.out;
    EXPECT_EQ(test::readFile(f.path), dump);
    EXPECT_EQ(test::readFile(f.journal), journal);
    // The real run that follows says the same behind its own lead.
    const test::CliRun real = test::runCli({"restore", f.path});
    ASSERT_EQ(real.exitCode, 0) << real.err;
    EXPECT_EQ(real.out.substr(real.out.find("Changed: ") + 9),
              run.out.substr(run.out.find("Would change: ") + 14));
}

// A journal of one change that wrote nothing, and an original of one range: the dump as it is, with the
// range's bytes its original. Only a range at a picture of the table is this dump's.
TEST(CliRestore, AnOriginalWithARangeThatIsNotThisDumpsIsForeignAndNothingOfItApplied) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const uint64_t picture = [&] {
        FullFlash flash(path);
        return ReadPictureTable(flash).at(0).FileOffset();
    }();
    const struct {
        const char* name;
        uint64_t offset;
        bool foreign;
    } cases[] = {
        {"at offset 0", 0, true}, {"inside picture 1", picture + 1, true}, {"at picture 1", picture, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes dump = test::readFile(path);
        JournalOriginal original;
        original.ranges.push_back({c.offset, "1_wbmp", Bytes(16, 0xDE), {}});
        JournalRecord none;
        none.state = RecordState::Committed;
        none.number = 1;
        none.time = 1766400000;
        none.command = "import";
        none.before = none.after = hashBytes(dump);
        Bytes journal = encodeJournalHeader(dump.size(), original.encodedSize());
        for (const Bytes& part : {encodeOriginal(original), encodeRecord(none)})
            journal.insert(journal.end(), part.begin(), part.end());
        test::writeFile(journalPathOf(path), journal);

        const test::CliRun run = test::runCli({"restore", path});
        if (c.foreign) {
            EXPECT_EQ(run.exitCode, 3) << run.err;
            EXPECT_TRUE(contains(run.err, "holds an original of the flash with 16 bytes at ")) << run.err;
            EXPECT_TRUE(contains(run.err, "set aside as")) << run.err;
            EXPECT_EQ(test::readFile(path), dump);
            EXPECT_EQ(test::readFile(journalPathOf(path) + ".foreign"), journal);
            std::filesystem::remove(journalPathOf(path) + ".foreign");
        } else {
            ASSERT_EQ(run.exitCode, 0) << run.err;
            Bytes restored = dump;
            std::fill_n(restored.begin() + static_cast<std::ptrdiff_t>(c.offset), 16, 0xDE);
            EXPECT_EQ(test::readFile(path), restored);
        }
    }
}

} // namespace
} // namespace x35
