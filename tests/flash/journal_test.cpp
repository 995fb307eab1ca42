// The journal: what recovery decides from the dump's state, undo and redo round trips, and refusals after
// outside changes.

#include "flash/error.h"
#include "flash/full_flash.h"
#include "flash/journal.h"
#include "flash/journal_format.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using test::contains;

// A demo dump with one committed change (pictures 1 and 2) and a second one (pictures 5, 3, 1 and the
// CRC pair) begun, so that the case decides what of it reached the dump.
struct Interrupted {
    TempDir dir;
    std::string path = test::makeDemoFlash(dir);
    std::string journal = journalPathOf(path);
    Bytes before;
    Bytes after;
    std::vector<JournalRange> ranges;

    Interrupted() {
        FullFlash flash(path);
        journaledWrite(flash, "import", test::pictureRanges(flash, {0, 1}, 0x11));
        before = test::readFile(path);
        ranges = test::pictureRanges(flash, {4, 2, 0}, 0x77);
        Journal(flash).begin("skin-insert", ranges);
        after = before;
        for (const JournalRange& r : ranges)
            std::copy(r.bytes.begin(), r.bytes.end(), after.begin() + static_cast<std::ptrdiff_t>(r.offset));
    }
    void write(size_t count, size_t partOfNext) {
        FullFlash flash(path);
        for (size_t k = 0; k < count; ++k)
            flash.write(ranges[k].offset, ranges[k].bytes);
        const JournalRange& next = ranges.at(count);
        if (partOfNext > next.bytes.size())
            throw std::logic_error("the case writes more of a range than it has");
        flash.write(next.offset, std::span(next.bytes).first(partOfNext));
    }
};

enum class DumpAfter { Before, After, AsLeft };

struct RecoveryCase {
    const char* name;
    std::function<void(Interrupted&)> moment;
    RecoveryOutcome::Kind kind;
    DumpAfter dump;
    const char* message;
    // What a reading command says beforehand about the next writer; empty: it says nothing.
    const char* notice;
    // The suffix the journal was set aside with, or the state of the interrupted change.
    const char* setAsideAs = nullptr;
    std::optional<RecordState> state = std::nullopt;
};

class Recovery : public testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, DecidesFromTheDumpsStateAndNeverWritesIntoADumpItDoesNotBelongTo) {
    const RecoveryCase& c = GetParam();
    Interrupted f;
    c.moment(f);
    const Bytes left = test::readFile(f.path);

    FullFlash flash(f.path);
    const std::string notice = Journal(flash).interruptedNotice();
    if (*c.notice)
        EXPECT_TRUE(contains(notice, c.notice)) << notice;
    else
        EXPECT_EQ(notice, "");
    EXPECT_EQ(test::readFile(f.path), left);
    const RecoveryOutcome out = Journal(flash).recover();
    // Only a put-back writes into the dump, and it says how much.
    EXPECT_EQ(out.bytesPutBack > 0, c.kind == RecoveryOutcome::Kind::PutBack) << out.bytesPutBack;
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_TRUE(contains(out.message, c.message)) << out.message;
    const Bytes now = test::readFile(f.path);
    switch (c.dump) {
    case DumpAfter::Before:
        EXPECT_EQ(now, f.before);
        break;
    case DumpAfter::After:
        EXPECT_EQ(now, f.after);
        break;
    case DumpAfter::AsLeft:
        EXPECT_EQ(now, left);
        break;
    }
    if (c.setAsideAs) {
        EXPECT_FALSE(test::fileExists(f.journal));
        EXPECT_TRUE(test::fileExists(f.journal + c.setAsideAs));
        EXPECT_TRUE(contains(out.message, f.journal + c.setAsideAs)) << out.message;
    }
    if (c.state) {
        const std::vector<JournalChange> changes = Journal(flash).history();
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[0].state, *c.state);
        EXPECT_EQ(changes[1].state, RecordState::Committed);
    }
    // A second look finds nothing left to do and writes nothing.
    EXPECT_EQ(Journal(flash).recover().kind, RecoveryOutcome::Kind::Clean);
    EXPECT_EQ(test::readFile(f.path), now);
}

const RecoveryCase kRecoveryCases[] = {
    {"writtenWholeButNotMarked", [](Interrupted& f) { f.write(3, 4); }, RecoveryOutcome::Kind::KeptWhole,
     DumpAfter::After, "after it was written whole; it was kept",
     "after it was written whole; the next command that writes to it keeps it.", nullptr, RecordState::Committed},
    {"noByteWritten", [](Interrupted&) {}, RecoveryOutcome::Kind::WasUntouched, DumpAfter::Before,
     "before it changed a byte", "before it changed a byte; the flash is as it was before it", nullptr,
     RecordState::RolledBack},
    {"stoppedInsideTheSecondPicture", [](Interrupted& f) { f.write(1, 5); }, RecoveryOutcome::Kind::PutBack,
     DumpAfter::Before, "was interrupted; the flash was put back as it was before it.",
     "was interrupted; the next command that writes to it puts the flash back as it was before it.", nullptr,
     RecordState::RolledBack},
    {"picturesWrittenCrcNot", [](Interrupted& f) { f.write(3, 0); }, RecoveryOutcome::Kind::PutBack,
     DumpAfter::Before, "(skin-insert, ", "puts the flash back", nullptr, RecordState::RolledBack},
    {"anotherFileCopiedOverTheDump",
     [](Interrupted& f) {
         f.write(1, 0);
         const std::string other = test::makeDemoFlash(f.dir, "other.bin", PhoneModel::S35);
         fs::copy_file(other, f.path, fs::copy_options::overwrite_existing);
     },
     RecoveryOutcome::Kind::Unmatched, DumpAfter::AsLeft, "the flash was left untouched",
     "the next command that writes to it leaves the flash untouched, sets its journal aside and stops.",
     ".unmatched"},
    {"anOutsideChangeBesidesTheInterruptedOne",
     [](Interrupted& f) {
         f.write(1, 0);
         test::patchFile(f.path, 0x200000, {0x42});
     },
     RecoveryOutcome::Kind::Unmatched, DumpAfter::AsLeft, "neither as it was before it",
     "neither as it was before it nor as it would be after it", ".unmatched"},
    {"damagedJournal",
     [](Interrupted& f) {
         f.write(1, 0);
         test::patchFile(f.journal, kJournalHeaderSize, {'Y'});
     },
     RecoveryOutcome::Kind::JournalSetAside, DumpAfter::AsLeft, "has a damaged record", "", ".damaged"},
    // The interrupted change's own record is whole, so it is put back; the damage shows when the older
    // change is read for an undo.
    {"olderRecordDamagedInsideItsBytes",
     [](Interrupted& f) {
         f.write(1, 0);
         test::patchFile(f.journal, kJournalHeaderSize + 200, {0xEE});
     },
     RecoveryOutcome::Kind::PutBack, DumpAfter::Before, "the flash was put back as it was before it.",
     "puts the flash back as it was before it."},
    {"journalOfAnotherProgram",
     [](Interrupted& f) { test::writeText(f.journal, "not a journal at all, but long enough to look at"); },
     RecoveryOutcome::Kind::JournalSetAside, DumpAfter::AsLeft, "is not an x35skin journal", "", ".foreign"},
    {"journalOfADumpOfAnotherSize",
     [](Interrupted& f) {
         Bytes j = test::readFile(f.journal);
         j[16 + 2] ^= 0x01;
         test::writeFile(f.journal, j);
     },
     RecoveryOutcome::Kind::JournalSetAside, DumpAfter::AsLeft, "belongs to a dump of", "", ".foreign"},
    {"lastRecordTornBeforeAnyByte",
     [](Interrupted& f) { fs::resize_file(f.journal, fs::file_size(f.journal) - 30); },
     RecoveryOutcome::Kind::Clean, DumpAfter::Before, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Journal, Recovery, testing::ValuesIn(kRecoveryCases), test::caseName<RecoveryCase>);

TEST(Recovery, AReadingCommandIsToldOfAnInterruptedChangeAndNothingIsWritten) {
    Interrupted f;
    f.write(1, 5);
    const Bytes dump = test::readFile(f.path), journal = test::readFile(f.journal);
    FullFlash flash(f.path);
    const std::string notice = Journal(flash).interruptedNotice();
    EXPECT_TRUE(contains(notice, "The last change to this flash (skin-insert, ")) << notice;
    EXPECT_TRUE(contains(notice, "was interrupted")) << notice;
    EXPECT_EQ(Journal(flash).history().front().state, RecordState::Pending);
    EXPECT_EQ(test::readFile(f.path), dump);
    EXPECT_EQ(test::readFile(f.journal), journal);
    // A new change waits until the interrupted one is put right.
    EXPECT_THROW(Journal(flash).begin("import", test::pictureRanges(flash, {7}, 1)), Error);
    EXPECT_EQ(test::readFile(f.path), dump);
}

TEST(UndoRedo, RoundTripsLeaveTheDumpByteIdenticalToEachState) {
    test::JournalStack s;
    ASSERT_NE(s.states[1], s.states[2]);
    FullFlash flash(s.path);
    Journal journal(flash);
    const auto at = [&](size_t k) { return test::readFile(s.path) == s.states.at(k); };

    const struct {
        bool undo;
        size_t steps;
        size_t state;
    } moves[] = {{true, 1, 2}, {true, 1, 1},  {false, 1, 2}, {false, 1, 3},
                 {true, 3, 0}, {false, 2, 2}, {true, 2, 0},  {false, 3, 3}};
    for (const auto& m : moves) {
        const StepOutcome out = m.undo ? journal.undo(m.steps) : journal.redo(m.steps);
        ASSERT_FALSE(out.refused) << out.reason;
        EXPECT_EQ(out.changes.size(), m.steps);
        EXPECT_TRUE(at(m.state)) << (m.undo ? "undo " : "redo ") << m.steps << " should give state "
                                 << m.state;
    }
    EXPECT_EQ(journal.history().size(), 3u);

    // Past either end: refused, nothing written.
    ASSERT_FALSE(journal.undo(3).refused);
    EXPECT_TRUE(contains(journal.undo(1).reason, "there is no change to undo"));
    EXPECT_TRUE(contains(journal.redo(4).reason, "only 3 changes can be redone"));
    EXPECT_TRUE(at(0));
}

TEST(UndoRedo, ANewChangeDropsTheUndoneChangesAboveIt) {
    test::JournalStack s;
    FullFlash flash(s.path);
    Journal journal(flash);
    ASSERT_FALSE(journal.undo(2).refused);
    const std::vector<JournalChange> marked = journal.history();
    EXPECT_EQ(marked[0].state, RecordState::Undone);
    EXPECT_EQ(marked[1].state, RecordState::Undone);

    journaledWrite(flash, "skin-insert", test::pictureRanges(flash, {20}, 0x99));
    const std::vector<JournalChange> changes = journal.history();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].command, "skin-insert");
    EXPECT_EQ(changes[0].number, 4u); // a number never names two changes
    EXPECT_TRUE(journal.redo(1).refused);
    ASSERT_FALSE(journal.undo(2).refused);
    EXPECT_EQ(test::readFile(s.path), s.states[0]);
}

TEST(UndoRedo, AnOlderChangeDamagedInTheJournalIsFoundByUndoAndTheJournalSetAside) {
    test::JournalStack s;
    FullFlash flash(s.path);
    Journal journal(flash);
    test::patchFile(journal.path(), kJournalHeaderSize + 200, {0xEE});
    const StepOutcome out = journal.undo(3);
    EXPECT_TRUE(out.refused);
    EXPECT_TRUE(contains(out.reason, "has a damaged record at byte 32")) << out.reason;
    EXPECT_TRUE(contains(out.reason, "set aside as")) << out.reason;
    EXPECT_EQ(test::readFile(s.path), s.states[3]);
    EXPECT_TRUE(test::fileExists(journal.path() + ".damaged"));
}

struct OutsideChange {
    const char* name;
    uint64_t offset; // 0: the first byte of picture 10, which change 3 wrote
    bool redo;
    const char* reason;
};

class RefusedAfterAnOutsideChange : public testing::TestWithParam<OutsideChange> {};

TEST_P(RefusedAfterAnOutsideChange, NamesWhatDiffersAndWritesNothing) {
    const OutsideChange& c = GetParam();
    test::JournalStack s;
    FullFlash flash(s.path);
    Journal journal(flash);
    if (c.redo) {
        ASSERT_FALSE(journal.undo(1).refused);
    }
    const uint64_t at = c.offset ? c.offset : ReadPictureTable(flash).at(9).FileOffset();
    const uint8_t old = test::readFile(s.path).at(at);
    test::patchFile(s.path, at, {static_cast<uint8_t>(~old)});
    const Bytes dump = test::readFile(s.path), journalBytes = test::readFile(journal.path());

    const StepOutcome out = c.redo ? journal.redo(1) : journal.undo(1);
    EXPECT_TRUE(out.refused);
    EXPECT_TRUE(contains(out.reason, c.reason)) << out.reason;
    EXPECT_TRUE(contains(out.reason, "change 3 (import, ")) << out.reason;
    EXPECT_TRUE(contains(out.reason, "nothing was written")) << out.reason;
    EXPECT_EQ(test::readFile(s.path), dump);
    EXPECT_EQ(test::readFile(journal.path()), journalBytes);
}

const OutsideChange kOutsideChanges[] = {
    {"undoAfterAByteOfTheChangeItself", 0, false, "(picture 10_wbmp), 1 bytes of its ranges in all"},
    {"undoAfterAByteElsewhere", 0x200000, false, "bytes outside its ranges are not as they were after it"},
    {"redoAfterAByteElsewhere", 0x200000, true, "bytes outside its ranges are not as they were before it"},
};

INSTANTIATE_TEST_SUITE_P(Journal, RefusedAfterAnOutsideChange, testing::ValuesIn(kOutsideChanges),
                         test::caseName<OutsideChange>);

} // namespace
} // namespace x35
