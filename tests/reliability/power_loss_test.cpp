// Power losses at every point of a command, with every tear of the writes not yet synced, and reads that
// fail: the dump is as before the command or as after it once it is opened again, and an output is the
// old file or the new one. PowerLossSweep runs every sync point with one tear; PowerLossFullSweep (ctest
// label full_sweep) runs every sync and every change call with every tear, and fails every place that reads
// at its first, middle and last read.

#include "base/io_seam.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "change/journal_place.h"
#include "change/write_session.h"
#include "flash/picture_table.h"
#include "pictures/gallery.h"
#include "pictures/picture_batch.h"
#include "pictures/picture_file.h"
#include "pictures/sheet.h"
#include "skins/skin_commands.h"
#include "tests/reliability/swept_commands.h"
#include "tests/support/power_loss_sweep.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace x35 {
namespace {

using test::SweepCommand;
using test::SweepOptions;
using test::SweepResult;
using test::Tear;
using test::TempDir;

struct SweepCase {
    const char* name;
    // Lays the command's files into the folder and gives the command to sweep on it.
    std::function<SweepCommand(const TempDir&)> prepare;
    // The syncs the command makes at least: a sweep that finds fewer missed part of the command.
    size_t fewestSyncs;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.name;
}

SweepCommand importInto(const TempDir& dir, bool earlierChange) {
    const std::string dump = test::makeDemoFlash(dir);
    const std::string picture = test::savePictureFor(dir, dump, test::kSweptPicture, "5.bmp");
    if (earlierChange)
        test::changeThroughSession(dump, 0, 0x33);
    return {"import", [=] { test::importPicture(dump, picture); }, dump, {}};
}

SweepCommand stepAfterChanges(const TempDir& dir, bool back) {
    const std::string dump = test::makeDemoFlash(dir);
    test::changeThroughSession(dump, 0, 0x11);
    test::changeThroughSession(dump, test::kSweptPicture, 0x22);
    if (!back)
        test::stepOnce(dump, true);
    return {back ? "undo" : "redo", [=] { test::stepOnce(dump, back); }, dump, {}};
}

// A hex editor's byte outside every picture after the changes, recorded as a row of the history by an
// opening for writing: the step or the restore then works around it, and keeps it.
void editOutside(const std::string& dump) {
    test::patchFile(dump, 0x200000, {0x55});
    test::openForWriting(dump, RecoveryKind::Clean);
}

SweepCommand aroundAnOutsideChange(const TempDir& dir, const char* command) {
    const std::string dump = test::makeDemoFlash(dir);
    test::changeThroughSession(dump, 0, 0x11);
    test::changeThroughSession(dump, test::kSweptPicture, 0x22);
    const std::string which = command;
    if (which == "redo")
        test::stepOnce(dump, true);
    editOutside(dump);
    if (which == "restore")
        return {"restore around an outside change", [=] { test::restoreOriginal(dump); }, dump, {}};
    return {which + " around an outside change", [=] { test::stepOnce(dump, which == "undo"); }, dump, {}};
}

// A hex edit inside the picture the last change wrote, written over by undo --force: the bytes the step
// starts from there are the other program's, which the journal does not keep.
SweepCommand forcedUndoOverAnOutsideChange(const TempDir& dir) {
    const std::string dump = test::makeDemoFlash(dir);
    test::changeThroughSession(dump, 0, 0x11);
    test::changeThroughSession(dump, test::kSweptPicture, 0x22);
    const uint64_t at = ReadPictureTable(FullFlash(dump, FlashAccess::ReadOnly)).at(test::kSweptPicture).FileOffset();
    test::patchFile(dump, at + 7, {0x5A});
    test::openForWriting(dump, RecoveryKind::Clean);
    const auto undo = [dump] {
        WriteSession session(dump);
        const CommandOutcome out = session.undo(1, Overlap::Overwrite);
        if (out.stepped.size() != 1)
            throw Error("undo --force did not take its step: " + out.reason());
    };
    return {"undo --force over an outside change", undo, dump, {}};
}

// An opening for writing that finds a hex editor's byte and appends its row to the history: the append
// writes nothing into the dump, so whatever part of it a loss keeps, the journal and its history stay.
SweepCommand openingThatRecordsAnOutsideChange(const TempDir& dir) {
    const std::string dump = test::makeDemoFlash(dir);
    test::changeThroughSession(dump, 0, 0x11);
    test::changeThroughSession(dump, test::kSweptPicture, 0x22);
    test::patchFile(dump, 0x200000, {0x55});
    SweepCommand command{"opening that records an outside change",
                         [=] { test::openForWriting(dump, RecoveryKind::Clean); }, dump, {}};
    command.keepsJournal = true;
    return command;
}

SweepCommand recoveryOf(const TempDir& dir, Tear tear, RecoveryKind expected) {
    const std::string dump = test::makeDemoFlash(dir);
    test::changeThroughSession(dump, 0, 0x11);
    test::interruptImport(dir, dump, tear);
    return {"recovery", [=] { test::openForWriting(dump, expected); }, dump, {}};
}

// A new change drops the undone ones, which sit in the journal's middle once a change is above them: the
// journal is written anew whole and renamed over the old one.
SweepCommand changeAfterAnUndo(const TempDir& dir) {
    const std::string dump = test::makeDemoFlash(dir);
    const std::string picture = test::savePictureFor(dir, dump, test::kSweptPicture, "5.bmp");
    test::changeThroughSession(dump, 0, 0x11);
    test::changeThroughSession(dump, 1, 0x22);
    test::stepOnce(dump, true);
    return {"import after an undo", [=] { test::importPicture(dump, picture); }, dump, {journalPathOf(dump)}};
}

// Changes to pictures 1 to 3 in turn, past the journal's bound by past.
std::string changesPastTheBound(const TempDir& dir, size_t past) {
    const std::string dump = test::makeDemoFlash(dir);
    for (size_t i = 0; i < kJournalMaxChanges + past; ++i)
        test::changeThroughSession(dump, i % 3, static_cast<uint8_t>(i));
    return dump;
}

// The journal at its bound of changes, its original holding every range the oldest one wrote: the next
// change is appended and the oldest dropped by moving the header's start past it, in place, both in one
// sync.
SweepCommand changePastTheBound(const TempDir& dir) {
    const std::string dump = changesPastTheBound(dir, 3);
    const std::string picture = test::savePictureFor(dir, dump, test::kSweptPicture, "5.bmp");
    return {"import past the journal's bound", [=] { test::importPicture(dump, picture); }, dump, {}};
}

// The journal at its bound with no original yet: the oldest change's bytes go into one, and the journal
// is written anew whole.
SweepCommand changeFoldingIntoTheOriginal(const TempDir& dir) {
    const std::string dump = changesPastTheBound(dir, 0);
    const std::string picture = test::savePictureFor(dir, dump, test::kSweptPicture, "5.bmp");
    return {"import folding into the original",
            [=] { test::importPicture(dump, picture); },
            dump,
            {journalPathOf(dump)}};
}

SweepCommand restorePastTheBound(const TempDir& dir) {
    const std::string dump = changesPastTheBound(dir, 3);
    return {"restore", [=] { test::restoreOriginal(dump); }, dump, {}};
}

SweepCommand saveOverAnOlderPicture(const TempDir& dir) {
    const std::string out = dir.file("out.bmp");
    SaveBmp(Picture::filled(104, 80, kBlack), out);
    return {"save", [=] { SaveBmp(test::checkerboard(104, 80), out); }, {}, {out}};
}

SweepCommand exportOverAnOlderSkin(const TempDir& dir) {
    const std::string dump = test::makeDemoFlash(dir);
    const std::string out = test::saveOtherSkin(dir, "out.skn");
    const auto run = [=] {
        const FullFlash flash(dump, FlashAccess::ReadOnly);
        ExportSkin(flash, ReadPictureTable(flash), out, {});
    };
    return {"skin export", run, {}, {out}};
}

SweepCommand galleryOverAnOlderSheet(const TempDir& dir) {
    const std::string dump = test::makeDemoFlash(dir);
    const std::string out = dir.file("gallery.png");
    SavePng(test::checkerboard(16, 16), out);
    const auto draw = [=] {
        const FullFlash flash(dump, FlashAccess::ReadOnly);
        const std::vector<SheetCell> cells = GalleryCells(flash, ReadPictureTable(flash));
        const OutputOptions output = outputsClearOf(flash);
        return WriteSheet(cells, LayoutSheet(cells, {}), out, [&](const std::string& path, std::span<const uint8_t> bytes) {
            SavePictureBytes(path, bytes, output);
        });
    };
    std::vector<std::string> pages;
    {
        const FullFlash flash(dump, FlashAccess::ReadOnly);
        const std::vector<SheetCell> cells = GalleryCells(flash, ReadPictureTable(flash));
        for (size_t p = 0; p < LayoutSheet(cells, {}).pages.size(); ++p)
            pages.push_back(sheetPagePath(out, p));
    }
    return {"gallery", [=] { draw(); }, {}, pages};
}

// A sheet of several pages as the command line writes it: every page staged, all flushed in one wait, then
// all renamed into place and the folder flushed once. Each page older than the command is either as it was or the new one, whole.
SweepCommand pagesOverOlderPages(const TempDir& dir) {
    const std::string dump = test::makeDemoFlash(dir);
    const std::string out = dir.file("pages.png");
    SheetOptions options;
    options.scale = 3; // two pages
    std::vector<std::string> pages;
    {
        const FullFlash flash(dump, FlashAccess::ReadOnly);
        const std::vector<SheetCell> cells = GalleryCells(flash, ReadPictureTable(flash));
        for (size_t p = 0; p < LayoutSheet(cells, options).pages.size(); ++p)
            pages.push_back(sheetPagePath(out, p));
    }
    // Older pages under the first names, none under the last: the set grows as well as changes.
    for (size_t p = 0; p + 1 < pages.size(); ++p)
        SavePng(test::checkerboard(16, 16), pages[p]);
    const auto draw = [=] {
        const FullFlash flash(dump, FlashAccess::ReadOnly);
        PictureFiles files(outputsClearOf(flash));
        const std::vector<SheetCell> cells = GalleryCells(flash, ReadPictureTable(flash));
        WriteSheet(cells, LayoutSheet(cells, options), out,
                   [&](const std::string& path, std::span<const uint8_t> bytes) { files.addBytes(path, bytes); });
        files.commit();
    };
    return {"pages", draw, {}, pages};
}

// The syncs of a journaled change: the record (and, for a journal made new or written anew, its
// temporary file and the folder), the dump, the mark.
const SweepCase kCases[] = {
    {"import, the journal made new", [](const TempDir& d) { return importInto(d, false); }, 4},
    {"import, appended to a journal", [](const TempDir& d) { return importInto(d, true); }, 3},
    {"import of a folder",
     [](const TempDir& d) {
         const std::string dump = test::makeDemoFlash(d);
         for (const size_t k : {size_t{0}, test::kSweptPicture, size_t{9}})
             test::savePictureFor(d, dump, k);
         return SweepCommand{
             "import --all", [dump, folder = d.path()] { test::importPictures(dump, folder); }, dump, {}};
     },
     4},
    {"skin-insert",
     [](const TempDir& d) {
         const std::string dump = test::makeDemoFlash(d);
         const std::string skin = test::saveOtherSkin(d);
         return SweepCommand{"skin-insert", [=] { test::insertSkin(dump, skin); }, dump, {}};
     },
     4},
    {"crc --fix",
     [](const TempDir& d) {
         const std::string dump = test::makeDemoFlash(d);
         test::makeCrcStale(dump);
         return SweepCommand{"crc --fix", [=] { test::fixCrc(dump); }, dump, {}};
     },
     4},
    // A step marks its record in flight, writes and syncs the dump, then marks it done.
    {"undo", [](const TempDir& d) { return stepAfterChanges(d, true); }, 3},
    {"redo", [](const TempDir& d) { return stepAfterChanges(d, false); }, 3},
    // Around another program's change the dump is in neither of the record's states: a step found part-way
    // is settled from the journal's map of the dump, and a restore is a change of its own.
    {"undo around an outside change", [](const TempDir& d) { return aroundAnOutsideChange(d, "undo"); }, 3},
    {"redo around an outside change", [](const TempDir& d) { return aroundAnOutsideChange(d, "redo"); }, 3},
    {"undo --force over an outside change", forcedUndoOverAnOutsideChange, 3},
    {"restore around an outside change", [](const TempDir& d) { return aroundAnOutsideChange(d, "restore"); },
     3},
    {"opening that records an outside change", openingThatRecordsAnOutsideChange, 1},
    // Recovery writes the old bytes back and marks the record; a change found whole is only marked.
    {"recovery putting back",
     [](const TempDir& d) { return recoveryOf(d, Tear::FirstSector, RecoveryKind::PutBack); }, 2},
    {"recovery keeping a whole change",
     [](const TempDir& d) { return recoveryOf(d, Tear::AllKept, RecoveryKind::KeptWhole); }, 1},
    {"journal written anew", changeAfterAnUndo, 4},
    // At the bound the oldest change is dropped in the append's own sync.
    {"journal at its bound", changePastTheBound, 3},
    {"journal folding into its original", changeFoldingIntoTheOriginal, 4},
    {"restore", restorePastTheBound, 3},
    // An output's temporary file, then the folder after the rename.
    {"picture saved over an older one", saveOverAnOlderPicture, 2},
    {"skin exported over an older one", exportOverAnOlderSkin, 2},
    {"gallery drawn over an older one", galleryOverAnOlderSheet, 2},
    // Every page's temporary file in one flush of the file system, then the folder once after all the
    // renames.
    {"pages of a sheet over older pages", pagesOverOlderPages, 2},
};

void expectPromiseKept(const SweepResult& result, size_t fewestSyncs) {
    // The command's end is a point too.
    EXPECT_GT(result.points, fewestSyncs) << "the sweep found fewer points than the command has";
    std::string broken;
    for (size_t i = 0; i < result.broken.size() && i < 20; ++i)
        broken += result.broken[i] + "\n";
    EXPECT_TRUE(result.broken.empty()) << result.broken.size() << " broken of " << result.runs << " runs:\n"
                                       << broken;
}

const SweepOptions kEverySyncOneTear{false, {Tear::EveryOtherSector}, false};
const SweepOptions kEverything{};

class PowerLossSweep : public testing::TestWithParam<SweepCase> {};
class PowerLossFullSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(PowerLossSweep, KeepsThePromise) {
    const TempDir dir;
    const SweepCommand command = GetParam().prepare(dir);
    expectPromiseKept(test::sweepPowerLosses(dir.path(), command, kEverySyncOneTear), GetParam().fewestSyncs);
}

TEST_P(PowerLossFullSweep, KeepsThePromise) {
    const TempDir dir;
    const SweepCommand command = GetParam().prepare(dir);
    expectPromiseKept(test::sweepPowerLosses(dir.path(), command, kEverything), GetParam().fewestSyncs);
}

INSTANTIATE_TEST_SUITE_P(Commands, PowerLossSweep, testing::ValuesIn(kCases), test::caseName<SweepCase>);
INSTANTIATE_TEST_SUITE_P(Commands, PowerLossFullSweep, testing::ValuesIn(kCases), test::caseName<SweepCase>);

// export --all into the folder that holds older pictures under some of its names: every file staged, all
// flushed in one wait, renamed, the folder flushed once. Each of the hundreds of names holds its older
// file (or none) or the new one, whole. Swept at every sync only: each change call of hundreds of files
// with every tear would take the full sweep an hour.
TEST(PowerLossSweepOfEveryPicture, ExportedOverOlderOnesLeavesEachOldOrNewWhole) {
    const TempDir dir;
    const std::string dump = test::makeDemoFlash(dir);
    std::vector<std::string> outputs;
    {
        const FullFlash flash(dump, FlashAccess::ReadOnly);
        const PictureTable table = ReadPictureTable(flash);
        for (size_t k = 0; k < table.size(); ++k)
            if (table.at(k).PackedSize() > 0 && table.at(k).fitsInFile(flash.size()))
                outputs.push_back(dir.file(pictureFileName(k, PictureFormat::Bmp)));
    }
    for (const size_t k : {size_t{0}, size_t{3}, outputs.size() - 1})
        SavePng(test::checkerboard(16, 16), outputs[k]);
    const auto run = [dump, folder = dir.path()] {
        const FullFlash flash(dump, FlashAccess::ReadOnly);
        ExportAllPictures(flash, ReadPictureTable(flash), folder, PictureFormat::Bmp);
    };
    // The flush of the staged files and the flush of the folder.
    expectPromiseKept(test::sweepPowerLosses(dir.path(), {"export --all", run, {}, outputs}, kEverySyncOneTear), 2);
}

// The sweep of a journal written anew sweeps that only when a change after an undo takes that way.
TEST(JournalWrittenAnew, IsTheWayOfAChangeAfterAnUndo) {
    const TempDir dir;
    const SweepCommand command = changeAfterAnUndo(dir);
    const std::string journal = journalPathOf(command.dump);
    test::FaultCalls calls(dir.path());
    {
        const ScopedFileCalls installed(calls);
        command.run();
    }
    size_t renamedOnto = 0;
    for (const test::FileCall& c : calls.record())
        renamedOnto +=
            c.kind == test::CallKind::Rename && c.to.ends_with("/" + journal.substr(dir.path().size() + 1));
    EXPECT_EQ(renamedOnto, 1u);
    FullFlash flash(command.dump);
    const std::vector<JournalChange> history = Journal(flash).history();
    ASSERT_EQ(history.size(), 2u) << "the undone change was kept";
    EXPECT_EQ(history.front().state, RecordState::Committed);
}

// The record of an outside change as a loss leaves it at the journal's end: dropped on the next opening,
// which records the change afresh with the history kept, whichever sectors the disk kept; a record whose
// kept bytes are not that change's is damage, as any torn record while the dump is not as the journal left it.
TEST(ATornOutsideChangeRecord, IsDroppedAndTheChangeRecordedAfresh) {
    using Harm = std::function<void(std::vector<uint8_t>&)>;
    const struct {
        const char* name;
        Harm harm;
        bool dropped;
    } cases[] = {
        {"its first half kept", [](std::vector<uint8_t>& r) { r.resize(r.size() / 2); }, true},
        {"its head lost, its end kept", [](std::vector<uint8_t>& r) { std::fill_n(r.begin(), 512, 0); }, true},
        {"nothing kept but its length", [](std::vector<uint8_t>& r) { std::fill(r.begin(), r.end(), 0); }, true},
        {"a byte of its map not the dump's",
         [](std::vector<uint8_t>& r) {
             r.resize(r.size() / 2);
             r[r.size() - 1] ^= 0x40;
         },
         false},
        {"a tool's change in its place",
         [](std::vector<uint8_t>& r) {
             r[8] = static_cast<uint8_t>(RecordState::Pending);
             r.resize(r.size() - 1);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const SweepCommand opening = openingThatRecordsAnOutsideChange(dir);
        const std::string journal = journalPathOf(opening.dump);
        const std::vector<uint8_t> before = test::readFile(journal);
        opening.run();
        std::vector<uint8_t> after = test::readFile(journal);
        ASSERT_GT(after.size(), before.size());
        std::vector<uint8_t> record(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
        c.harm(record);
        std::vector<uint8_t> torn = before;
        torn.insert(torn.end(), record.begin(), record.end());
        test::writeFile(journal, torn);

        if (!c.dropped) {
            EXPECT_THROW(WriteSession{opening.dump}, Error);
            EXPECT_TRUE(test::fileExists(journal + ".damaged"));
            continue;
        }
        {
            WriteSession session(opening.dump);
            EXPECT_EQ(session.recovery().recovered, RecoveryKind::Clean) << session.recovery().reason();
        }
        EXPECT_FALSE(test::fileExists(journal + ".damaged"));
        FullFlash flash(opening.dump, FlashAccess::ReadOnly);
        const std::vector<JournalChange> history = Journal(flash).history();
        ASSERT_EQ(history.size(), 3u);
        EXPECT_EQ(history[0].state, RecordState::Outside);
        EXPECT_EQ(test::readFile(journal).size(), after.size()) << "the torn record was not written over whole";
    }
}

// A step around another program's change cut short at the dump's sync, each half of the sectors kept: the
// opening for writing finishes it (the journal keeps none of that program's bytes to go back to), and the
// dump is the one the step makes uninterrupted, the history and its outside change's row kept.
TEST(AStepAroundAnOutsideChange, CutShortIsFinishedWithTheHistoryKept) {
    for (const bool back : {true, false})
        for (const Tear tear : {Tear::FirstSector, Tear::LastSector}) {
            SCOPED_TRACE(std::string(back ? "undo, " : "redo, ") + test::tearName(tear));
            const TempDir done, cut;
            const SweepCommand uninterrupted = aroundAnOutsideChange(done, back ? "undo" : "redo");
            const SweepCommand command = aroundAnOutsideChange(cut, back ? "undo" : "redo");
            uninterrupted.run();
            test::DumpHooks calls(cut.path(), command.dump);
            calls.beforeSync = [&calls](int) { calls.loseAt(test::CallMatch(test::kSyncCalls), 0); };
            bool lost = false;
            try {
                const ScopedFileCalls installed(calls);
                command.run();
            } catch (const test::PowerLoss&) {
                lost = true;
            }
            ASSERT_TRUE(lost);
            calls.layDiskState(tear);
            ASSERT_FALSE(test::readFile(command.dump) == test::readFile(uninterrupted.dump)) << "nothing torn";

            WriteSession session(command.dump);
            EXPECT_EQ(session.recovery().recovered, RecoveryKind::Finished) << session.recovery().reason();
            EXPECT_TRUE(test::contains(session.recovery().reason(), "around another program's change"))
                << session.recovery().reason();
            EXPECT_TRUE(session.takeOutsideChanges().empty()) << "the step's own bytes became an outside change";
            EXPECT_TRUE(test::readFile(command.dump) == test::readFile(uninterrupted.dump));
            FullFlash flash(command.dump, FlashAccess::ReadOnly);
            const std::vector<JournalChange> history = Journal(flash).history();
            ASSERT_EQ(history.size(), 3u);
            EXPECT_EQ(history[0].state, RecordState::Outside);
            EXPECT_EQ(history[1].state, back ? RecordState::Undone : RecordState::Committed);
            EXPECT_FALSE(test::fileExists(journalPathOf(command.dump) + ".unmatched"));
        }
}

} // namespace
} // namespace x35
