// The journal's recording of a change: its bounds, and what it refuses or sets aside before the first byte.

#include "change/write_session.h"
#include "change/flash_pen.h"
#include "base/error.h"
#include "base/io_seam.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "change/journal_file.h"
#include "change/journal_format.h"
#include "tests/support/fault_calls.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <numeric>
#include <sys/stat.h>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using test::contains;

TEST(Bounds, TheNewestThirtyTwoChangesAreKept) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    FullFlash flash(path);
    for (int k = 0; k < 40; ++k)
        journaledWrite(flash, "import",
                       test::pictureRanges(flash, {static_cast<size_t>(k)}, static_cast<uint8_t>(k)));
    const std::vector<JournalChange> changes = Journal(flash).history();
    ASSERT_EQ(changes.size(), kJournalMaxChanges);
    EXPECT_EQ(changes.front().number, 40u);
    EXPECT_EQ(changes.back().number, 9u);
}

TEST(Bounds, TheJournalStaysWithinThirtyTwoMebibytesAndKeepsWholeRecords) {
    TempDir dir;
    const std::string path = dir.file("flash.bin");
    WriteDemoFlash(path, {.largestPictures = true}, ExistingFile::Replace);
    FullFlash flash(path);
    // Each change writes 386 pictures of 255 x 255, 3 MiB, and holds 2 x 3 MiB of old and new bytes: five
    // of them fit, a sixth does not; once the first is dropped, the original of its 3 MiB of old bytes is
    // kept within the bound too, and four changes fit beside it.
    std::vector<size_t> pictures(386);
    std::iota(pictures.begin(), pictures.end(), size_t{0});
    for (int k = 0; k < 7; ++k)
        journaledWrite(flash, "import", test::pictureRanges(flash, pictures, static_cast<uint8_t>(k)));
    const std::vector<JournalChange> changes = Journal(flash).history();
    EXPECT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes.front().number, 7u);
    EXPECT_LE(fs::file_size(journalPathOf(path)), kJournalMaxBytes);
    ASSERT_FALSE(JournalPeer::undo(flash, 4).refused());
    EXPECT_EQ(test::readFile(path)[ReadPictureTable(flash).at(0).FileOffset()], 2);
}

// At the bound the new record and the oldest one's drop go into one sync; when it fails, the change is
// refused and the journal is what it was, its oldest change kept.
TEST(Bounds, AnAppendThatFailsAtTheBoundKeepsTheOldestChange) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const std::string journal = journalPathOf(path);
    FullFlash flash(path);
    // One picture again and again: once the first drop has put its bytes into the original, the next
    // drops fold nothing, and the journal is appended to in place.
    for (size_t k = 0; k <= kJournalMaxChanges; ++k)
        journaledWrite(flash, "import", test::pictureRanges(flash, {5}, static_cast<uint8_t>(k)));
    const Bytes dump = test::readFile(path), kept = test::readFile(journal);
    {
        test::FaultCalls calls(dir.path());
        calls.fail({{test::CallKind::Fdatasync}, journal}, 0, EIO);
        const ScopedFileCalls installed(calls);
        EXPECT_THROW(journaledWrite(flash, "import", test::pictureRanges(flash, {5}, 0x77)), Error);
    }
    EXPECT_EQ(test::readFile(path), dump);
    EXPECT_EQ(test::readFile(journal), kept);
    const std::vector<JournalChange> changes = Journal(flash).history();
    ASSERT_EQ(changes.size(), kJournalMaxChanges);
    EXPECT_EQ(changes.back().number, 2u);
}

// A journal rewritten whole copies its records as they lie in the file: a record damaged since it was
// written is found before anything is copied, and the journal is set aside as damaged instead of
// carrying the damage on.
TEST(Bounds, ARewriteCopiesNoDamagedRecord) {
    test::JournalStack s;
    FullFlash flash(s.path);
    // An undone change sits in the journal's middle once a change comes after it: the file is rewritten.
    ASSERT_FALSE(JournalPeer::undo(flash, 1).refused());
    const std::optional<ParsedJournal> parsed = readJournal(journalPathOf(s.path), flash.size(), RecordBytes::HeadsOnly);
    ASSERT_TRUE(parsed && parsed->records.size() == 3);
    const JournalRecord& first = parsed->records.front();
    test::patchFile(journalPathOf(s.path), first.fileOffset + first.encodedSize / 2, {0x5A});
    const Bytes dump = test::readFile(s.path);
    try {
        journaledWrite(flash, "import", test::pictureRanges(flash, {40}, 0x0F));
        ADD_FAILURE() << "the change began";
    } catch (const Error& e) {
        EXPECT_TRUE(contains(e.what(), "has a damaged record at byte " + std::to_string(first.fileOffset)))
            << e.what();
        EXPECT_TRUE(contains(e.what(), journalPathOf(s.path) + ".damaged")) << e.what();
    }
    EXPECT_EQ(test::readFile(s.path), dump);
}

TEST(Begin, ARangePastTheEndIsRefusedBeforeTheJournalOrTheDumpIsTouched) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const Bytes dump = test::readFile(path);
    FullFlash flash(path);
    const std::vector<JournalRange> ranges{{0x1000, Bytes(4, 1), ""}, {kDemoFlashSize - 2, Bytes(4, 1), ""}};
    EXPECT_THROW(JournalPeer::begin(flash, "import", ranges), Error);
    EXPECT_FALSE(test::fileExists(journalPathOf(path)));
    EXPECT_EQ(test::readFile(path), dump);
}

// A dump on a medium written only in place (its folder closed to the user, the file itself writable)
// keeps its journal in the user's state folder instead of refusing every change.
TEST(Begin, AReadOnlyFolderKeepsTheJournalInTheStateFolder) {
    TempDir dir;
    fs::create_directory(dir.file("ro"));
    fs::create_directory(dir.file("state"));
    const std::string path = dir.file("ro/flash.bin");
    WriteDemoFlash(path, {}, ExistingFile::Replace);
    ::chmod(path.c_str(), 0666);
    ::chmod(dir.file("ro").c_str(), 0555);
    ::chmod(dir.file("state").c_str(), 0777);
    const std::string state = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    ::setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
    const int status = test::runAsNobody([&] {
        WriteSession session(path);
        if (session.journalPlace().besideDump)
            return false;
        const std::vector<JournalRange> ranges = test::pictureRanges(session.flash(), {0}, 3);
        WritePlan plan;
        plan.add(ranges[0].offset, ranges[0].bytes, ranges[0].picture);
        CommandOutcome outcome;
        session.apply({std::move(plan), CrcRule::Off}, outcome, {"import"});
        return session.takeNotices().size() == 1 && session.nextStep(StepDirection::Back).has_value();
    });
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    if (status == 77)
        GTEST_SKIP() << "needs root to act as another user";
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(test::fileExists(journalPathOf(path)));
    EXPECT_FALSE(fs::is_empty(dir.file("state/x35skin/journals")));
}

TEST(Begin, AJournalThatNoLongerDescribesTheDumpIsSetAsideAndANewOneBegun) {
    test::JournalStack s;
    const Bytes journal = test::readFile(journalPathOf(s.path));
    test::patchFile(s.path, 0x200000, {0x42});
    FullFlash flash(s.path);
    JournaledCommit commit = JournalPeer::begin(flash, "import", test::pictureRanges(flash, {30}, 1));
    EXPECT_TRUE(contains(commit.notice(), "does not describe this flash as it is now")) << commit.notice();
    EXPECT_EQ(test::readFile(journalPathOf(s.path) + ".foreign"), journal) << "set aside whole";
    commit.markCommitted();
    EXPECT_EQ(Journal(flash).history().size(), 1u);
    EXPECT_EQ(commit.number(), 1u);
}

// A journal that cannot be added to is set aside whole and the change stops, writing nothing; the next
// change begins a new journal. Only a torn append whose change never reached the dump is cut off.
// (A whole journal that no longer describes the dump is set aside and a new one begun: see below.)
TEST(Begin, AJournalThatCannotBeAddedToIsSetAsideAndTheChangeStops) {
    const struct {
        const char* name;
        // Harms the journal of a Stack, or the dump.
        std::function<void(test::JournalStack&)> harm;
        const char* setAsideAs; // nullptr: the change goes on
        const char* says;
        size_t changesKept;    // when it goes on
        size_t stateAfterUndo; // likewise
    } cases[] = {
        {"tornWhileTheDumpIsAsTheRecordsBeforeItLeaveIt",
         [](test::JournalStack& s) {
             const std::string j = journalPathOf(s.path);
             fs::resize_file(j, fs::file_size(j) - 30);
             test::writeFile(s.path, s.states[2]);
         },
         nullptr, "", 2, 2},
        {"tornWhileTheDumpHoldsItsChange",
         [](test::JournalStack& s) {
             const std::string j = journalPathOf(s.path);
             fs::resize_file(j, fs::file_size(j) - 30);
         },
         ".damaged", "that is cut short or fails its checksum", 0, 0},
        {"damaged",
         [](test::JournalStack& s) { test::patchFile(journalPathOf(s.path), kJournalHeaderSize, {'Y'}); },
         ".damaged", "has a damaged record at byte 40", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::JournalStack s;
        c.harm(s);
        const Bytes dump = test::readFile(s.path), journal = test::readFile(journalPathOf(s.path));
        FullFlash flash(s.path);
        std::vector<JournalRange> ranges = test::pictureRanges(flash, {40}, 0x0F);
        if (c.setAsideAs) {
            try {
                JournalPeer::begin(flash, "import", ranges);
                ADD_FAILURE() << "the change began";
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), ErrorKind::Failed);
                EXPECT_TRUE(contains(e.what(), c.says)) << e.what();
                EXPECT_TRUE(contains(e.what(), journalPathOf(s.path) + c.setAsideAs)) << e.what();
                EXPECT_TRUE(contains(e.what(), "wrote nothing")) << e.what();
            }
            EXPECT_EQ(test::readFile(s.path), dump);
            EXPECT_FALSE(test::fileExists(journalPathOf(s.path)));
            EXPECT_EQ(test::readFile(journalPathOf(s.path) + c.setAsideAs), journal);
        }
        // The change that goes on (again, for those that stopped) is recorded and can be undone.
        JournaledCommit commit = JournalPeer::begin(flash, "import", ranges);
        EXPECT_EQ(commit.notice(), "");
        for (const JournalRange& r : ranges)
            FlashPen::write(flash, r.offset, r.bytes);
        FlashPen::sync(flash);
        commit.markCommitted();
        EXPECT_EQ(Journal(flash).history().size(), c.changesKept + 1);
        ASSERT_FALSE(JournalPeer::undo(flash, 1).refused());
        EXPECT_EQ(test::readFile(s.path), c.setAsideAs ? dump : s.states[c.stateAfterUndo]);
    }
}

TEST(Begin, ACommitThatFailsIsRolledBack) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const Bytes dump = test::readFile(path);
    FullFlash flash(path);
    const std::vector<JournalRange> ranges = test::pictureRanges(flash, {0, 1}, 9);
    JournaledCommit commit = JournalPeer::begin(flash, "import", ranges);
    FlashPen::write(flash, ranges[0].offset, ranges[0].bytes);
    commit.rollBack();
    EXPECT_EQ(test::readFile(path), dump);
    EXPECT_EQ(Journal(flash).history().front().state, RecordState::RolledBack);
    EXPECT_TRUE(JournalPeer::undo(flash, 1).refused());
}

} // namespace
} // namespace x35
