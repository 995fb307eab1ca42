// The journal: what recovery decides from the dump's state, undo and redo round trips, and refusals after
// outside changes.

#include "base/error.h"
#include "change/flash_pen.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "change/journal_format.h"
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
        JournalPeer::begin(flash, "skin-insert", ranges);
        after = before;
        for (const JournalRange& r : ranges)
            std::copy(r.bytes.begin(), r.bytes.end(), after.begin() + static_cast<std::ptrdiff_t>(r.offset));
    }
    // The journal's last record (the interrupted change's) cut short by cut bytes; with alone, the
    // committed record before it goes too, as if the header's start had been moved past it.
    void cutLastRecord(uint64_t cut, bool alone = false) {
        Bytes j = test::readFile(journal);
        const uint64_t second =
            kJournalHeaderSize +
            (j[kJournalHeaderSize + 4] | j[kJournalHeaderSize + 5] << 8 | j[kJournalHeaderSize + 6] << 16);
        j.resize(j.size() - cut);
        if (alone)
            j.erase(j.begin() + kJournalHeaderSize, j.begin() + static_cast<std::ptrdiff_t>(second));
        test::writeFile(journal, j);
    }
    // A power loss that kept the end of the last record's append and lost its first sector.
    void loseHeadOfLastRecord() {
        const Bytes j = test::readFile(journal);
        const uint64_t second =
            kJournalHeaderSize +
            (j[kJournalHeaderSize + 4] | j[kJournalHeaderSize + 5] << 8 | j[kJournalHeaderSize + 6] << 16);
        test::patchFile(journal, second, Bytes(512, 0));
    }
    // Flips a byte inside the last record's ranges, which its checksum covers.
    void flipInLastRecord() {
        const Bytes j = test::readFile(journal);
        test::patchFile(journal, j.size() - 20, {static_cast<uint8_t>(~j[j.size() - 20])});
    }
    void write(size_t count, size_t partOfNext) {
        FullFlash flash(path);
        for (size_t k = 0; k < count; ++k)
            FlashPen::write(flash, ranges[k].offset, ranges[k].bytes);
        const JournalRange& next = ranges.at(count);
        if (partOfNext > next.bytes.size())
            throw std::logic_error("the case writes more of a range than it has");
        FlashPen::write(flash, next.offset, std::span(next.bytes).first(partOfNext));
    }
};

enum class DumpAfter { Before, After, AsLeft };

struct RecoveryCase {
    const char* name;
    std::function<void(Interrupted&)> moment;
    // None: recovery stops the command with Error(Failed), writing nothing.
    std::optional<RecoveryKind> kind;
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
    const Bytes journalLeft = test::readFile(f.journal);
    std::string message;
    try {
        const CommandOutcome out = JournalPeer::recover(flash);
        message = out.reason();
        EXPECT_TRUE(c.kind) << "recovery went on: " << message;
        if (c.kind) {
            EXPECT_EQ(out.recovered, *c.kind);
        }
        // Only a put-back writes into the dump, and it says how much.
        EXPECT_EQ(out.bytesPutBack > 0, c.kind == RecoveryKind::PutBack) << out.bytesPutBack;
    } catch (const Error& e) {
        message = e.what();
        EXPECT_FALSE(c.kind) << "recovery stopped: " << message;
        EXPECT_EQ(e.kind(), ErrorKind::Failed);
        EXPECT_TRUE(contains(message, "The command stopped there and wrote nothing")) << message;
    }
    EXPECT_TRUE(contains(message, c.message)) << message;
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
        // Renamed whole: what may be all that is left of the dump's old bytes is never cut.
        EXPECT_FALSE(test::fileExists(f.journal));
        ASSERT_TRUE(test::fileExists(f.journal + c.setAsideAs));
        EXPECT_EQ(test::readFile(f.journal + c.setAsideAs), journalLeft);
        EXPECT_TRUE(contains(message, f.journal + c.setAsideAs)) << message;
    }
    if (c.state) {
        ASSERT_TRUE(c.kind);
        const std::vector<JournalChange> changes = Journal(flash).history();
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[0].state, *c.state);
        EXPECT_EQ(changes[1].state, RecordState::Committed);
    }
    // A second look finds nothing left to do and writes nothing.
    EXPECT_EQ(JournalPeer::recover(flash).recovered, RecoveryKind::Clean);
    EXPECT_EQ(test::readFile(f.path), now);
}

const RecoveryCase kRecoveryCases[] = {
    {"writtenWholeButNotMarked", [](Interrupted& f) { f.write(3, 4); }, RecoveryKind::KeptWhole,
     DumpAfter::After, "after it was written whole; it was kept",
     "after it was written whole; the next command that writes to it keeps it.", nullptr,
     RecordState::Committed},
    {"noByteWritten", [](Interrupted&) {}, RecoveryKind::WasUntouched, DumpAfter::Before,
     "before it changed a byte", "before it changed a byte; the flash is as it was before it", nullptr,
     RecordState::RolledBack},
    {"stoppedInsideTheSecondPicture", [](Interrupted& f) { f.write(1, 5); }, RecoveryKind::PutBack,
     DumpAfter::Before, "was interrupted; the flash was put back as it was before it.",
     "was interrupted; the next command that writes to it puts the flash back as it was before it.", nullptr,
     RecordState::RolledBack},
    {"picturesWrittenCrcNot", [](Interrupted& f) { f.write(3, 0); }, RecoveryKind::PutBack, DumpAfter::Before,
     "(skin-insert, ", "puts the flash back", nullptr, RecordState::RolledBack},
    {"anotherFileCopiedOverTheDump",
     [](Interrupted& f) {
         f.write(1, 0);
         const std::string other = test::makeDemoFlash(f.dir, "other.bin", PhoneModel::S35);
         fs::copy_file(other, f.path, fs::copy_options::overwrite_existing);
     },
     std::nullopt, DumpAfter::AsLeft, "the flash was left untouched",
     "the next command that writes to it leaves the flash untouched, sets its journal aside and stops.",
     ".unmatched"},
    {"anOutsideChangeBesidesTheInterruptedOne",
     [](Interrupted& f) {
         f.write(1, 0);
         test::patchFile(f.path, 0x200000, {0x42});
     },
     std::nullopt, DumpAfter::AsLeft, "neither as it was before it",
     "neither as it was before it nor as it would be after it", ".unmatched"},
    {"damagedJournal",
     [](Interrupted& f) {
         f.write(1, 0);
         test::patchFile(f.journal, kJournalHeaderSize, {'Y'});
     },
     std::nullopt, DumpAfter::AsLeft, "has a damaged record at byte 40",
     "has a damaged record at byte 40 of ", ".damaged"},
    // The interrupted change's own record is whole, so it is put back; the damage shows when the older
    // change is read for an undo.
    {"olderRecordDamagedInsideItsBytes",
     [](Interrupted& f) {
         f.write(1, 0);
         test::patchFile(f.journal, kJournalHeaderSize + 200, {0xEE});
     },
     RecoveryKind::PutBack, DumpAfter::Before, "the flash was put back as it was before it.",
     "puts the flash back as it was before it."},
    {"journalOfAnotherProgram",
     [](Interrupted& f) { test::writeText(f.journal, "not a journal at all, but long enough to look at"); },
     std::nullopt, DumpAfter::AsLeft, "is not an x35skin journal", "is not an x35skin journal; the next",
     ".foreign"},
    {"journalOfADumpOfAnotherSize",
     [](Interrupted& f) {
         Bytes j = test::readFile(f.journal);
         j[16 + 2] ^= 0x01;
         test::writeFile(f.journal, j);
     },
     std::nullopt, DumpAfter::AsLeft, "belongs to a dump of", "belongs to a dump of", ".foreign"},
    // A last record that does not read back was never acted on only while the dump is as the records before
    // it leave it; when the dump holds part of it, the journal is damaged, and nothing is cut off.
    {"lastRecordTornBeforeAnyByte", [](Interrupted& f) { f.cutLastRecord(30); }, RecoveryKind::Clean,
     DumpAfter::Before, "", ""},
    {"lastRecordFlippedBeforeAnyByte", [](Interrupted& f) { f.flipInLastRecord(); }, RecoveryKind::Clean,
     DumpAfter::Before, "", ""},
    {"lastRecordTornAfterPartOfItWasWritten",
     [](Interrupted& f) {
         f.write(1, 5);
         f.cutLastRecord(429);
     },
     std::nullopt, DumpAfter::AsLeft, "that is cut short or fails its checksum, and the flash is not as",
     "that is cut short or fails its checksum", ".damaged"},
    {"lastRecordFlippedAfterItWasWrittenWhole",
     [](Interrupted& f) {
         f.write(3, 4);
         f.flipInLastRecord();
     },
     std::nullopt, DumpAfter::AsLeft, "may have been written in part", "may have been written in part",
     ".damaged"},
    {"lastRecordsHeadLostBeforeAnyByte", [](Interrupted& f) { f.loseHeadOfLastRecord(); },
     RecoveryKind::Clean, DumpAfter::Before, "", ""},
    {"lastRecordsHeadLostAfterPartOfItWasWritten",
     [](Interrupted& f) {
         f.write(1, 0);
         f.loseHeadOfLastRecord();
     },
     std::nullopt, DumpAfter::AsLeft, "that is cut short or fails its checksum, and the flash is not as",
     "that is cut short or fails its checksum", ".damaged"},
    // Without a record before it, the torn one's own before-state is the one to find.
    {"onlyRecordTornBeforeAnyByte", [](Interrupted& f) { f.cutLastRecord(30, true); }, RecoveryKind::Clean,
     DumpAfter::Before, "", ""},
    {"onlyRecordTornAfterPartOfItWasWritten",
     [](Interrupted& f) {
         f.write(2, 0);
         f.cutLastRecord(30, true);
     },
     std::nullopt, DumpAfter::AsLeft, "that is cut short", "that is cut short", ".damaged"},
    {"onlyRecordTornInsideItsHashes",
     [](Interrupted& f) {
         f.cutLastRecord(0, true);
         fs::resize_file(f.journal, kJournalHeaderSize + 40);
     },
     std::nullopt, DumpAfter::Before, "that is cut short", "that is cut short", ".damaged"},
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
    EXPECT_THROW(JournalPeer::begin(flash, "import", test::pictureRanges(flash, {7}, 1)), Error);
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
        const CommandOutcome out = m.undo ? JournalPeer::undo(flash, m.steps) : JournalPeer::redo(flash, m.steps);
        ASSERT_FALSE(out.refused()) << out.reason();
        EXPECT_EQ(out.stepped.size(), m.steps);
        EXPECT_TRUE(at(m.state)) << (m.undo ? "undo " : "redo ") << m.steps << " should give state "
                                 << m.state;
    }
    EXPECT_EQ(journal.history().size(), 3u);

    // Past either end: refused, nothing written.
    ASSERT_FALSE(JournalPeer::undo(flash, 3).refused());
    EXPECT_TRUE(contains(JournalPeer::undo(flash, 1).reason(), "there is no change to undo"));
    EXPECT_TRUE(contains(JournalPeer::redo(flash, 4).reason(), "only 3 changes can be redone"));
    EXPECT_TRUE(at(0));
}

TEST(UndoRedo, ANewChangeDropsTheUndoneChangesAboveIt) {
    test::JournalStack s;
    FullFlash flash(s.path);
    Journal journal(flash);
    ASSERT_FALSE(JournalPeer::undo(flash, 2).refused());
    const std::vector<JournalChange> marked = journal.history();
    EXPECT_EQ(marked[0].state, RecordState::Undone);
    EXPECT_EQ(marked[1].state, RecordState::Undone);

    journaledWrite(flash, "skin-insert", test::pictureRanges(flash, {20}, 0x99));
    const std::vector<JournalChange> changes = journal.history();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].command, "skin-insert");
    EXPECT_EQ(changes[0].number, 4u); // a number never names two changes
    EXPECT_TRUE(JournalPeer::redo(flash, 1).refused());
    ASSERT_FALSE(JournalPeer::undo(flash, 2).refused());
    EXPECT_EQ(test::readFile(s.path), s.states[0]);
}

TEST(UndoRedo, AnOlderChangeDamagedInTheJournalIsFoundByUndoAndTheJournalSetAside) {
    test::JournalStack s;
    FullFlash flash(s.path);
    Journal journal(flash);
    test::patchFile(journal.path(), kJournalHeaderSize + 200, {0xEE});
    const Bytes damaged = test::readFile(journal.path());
    // Not a refusal of the step asked for: the journal cannot serve any, and the command fails.
    const CommandOutcome out = JournalPeer::undo(flash, 3);
    EXPECT_FALSE(out.refused());
    EXPECT_TRUE(out.failed());
    EXPECT_FALSE(out.unsettled);
    EXPECT_TRUE(contains(out.reason(), "has a damaged record at byte 40")) << out.reason();
    EXPECT_TRUE(contains(out.reason(), "set aside as")) << out.reason();
    EXPECT_TRUE(contains(out.reason(), "wrote nothing")) << out.reason();
    EXPECT_EQ(test::readFile(journal.path() + ".damaged"), damaged);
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
        ASSERT_FALSE(JournalPeer::undo(flash, 1).refused());
    }
    const uint64_t at = c.offset ? c.offset : ReadPictureTable(flash).at(9).FileOffset();
    const uint8_t old = test::readFile(s.path).at(at);
    test::patchFile(s.path, at, {static_cast<uint8_t>(~old)});
    const Bytes dump = test::readFile(s.path), journalBytes = test::readFile(journal.path());

    const CommandOutcome out = c.redo ? JournalPeer::redo(flash, 1) : JournalPeer::undo(flash, 1);
    EXPECT_TRUE(out.refused());
    EXPECT_TRUE(contains(out.reason(), c.reason)) << out.reason();
    EXPECT_TRUE(contains(out.reason(), "change 3 (import, ")) << out.reason();
    EXPECT_TRUE(contains(out.reason(), "nothing was written")) << out.reason();
    EXPECT_EQ(test::readFile(s.path), dump);
    EXPECT_EQ(test::readFile(journal.path()), journalBytes);
}

const OutsideChange kOutsideChanges[] = {
    {"undoAfterAByteOfTheChangeItself", 0, false, "(picture 10_wbmp), 1 bytes of its ranges in all"},
    {"undoAfterAByteElsewhere", 0x200000, false, "bytes outside its ranges are not as they were after it"},
    {"redoAfterAByteElsewhere", 0x200000, true, "bytes outside its ranges are not as they were before it"},
};

// A skin's range is named "skin section 1_wbmp" by itself; it is named once, with no "picture" before it.
TEST(UndoRedo, ARefusalNamesASkinSectionAsItIsNamed) {
    test::JournalStack s;
    FullFlash flash(s.path);
    Journal journal(flash);
    ASSERT_FALSE(JournalPeer::undo(flash, 1).refused());
    const uint64_t at = ReadPictureTable(flash).at(0).FileOffset();
    test::patchFile(s.path, at, {static_cast<uint8_t>(~test::readFile(s.path).at(at))});
    const CommandOutcome out = JournalPeer::undo(flash, 1);
    EXPECT_TRUE(out.refused());
    EXPECT_TRUE(contains(out.reason(), "change 2 (import, ")) << out.reason();
    EXPECT_TRUE(contains(out.reason(), " (skin section 1_wbmp), ")) << out.reason();
    EXPECT_FALSE(contains(out.reason(), "picture skin section")) << out.reason();
}

INSTANTIATE_TEST_SUITE_P(Journal, RefusedAfterAnOutsideChange, testing::ValuesIn(kOutsideChanges),
                         test::caseName<OutsideChange>);

} // namespace
} // namespace x35
