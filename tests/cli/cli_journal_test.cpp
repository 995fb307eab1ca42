// history, undo and redo from the command line, over changes journaled through the core.

#include "flash/crc_pass.h"
#include "change/flash_pen.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "tests/support/cli_run.h"
#include "tests/support/journal_write.h"
#include "change/journal_format.h"
#include "flash/picture_table.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

using test::contains;

// The cells of history's row of change number: its line cut where two or more blanks stand (no cell of
// these journals holds two blanks in a row). Empty when there is no such row.
std::vector<std::string> historyRowOf(const std::string& out, const std::string& number) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        for (size_t at = line.find_first_not_of(' '); at != std::string::npos;) {
            const size_t end = line.find("  ", at);
            cells.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? end : line.find_first_not_of(' ', end);
        }
        if (!cells.empty() && cells[0] == number)
            return cells;
    }
    return {};
}

// A dump with two journaled changes: one picture, then three pictures and the CRC pair.
struct TwoChanges {
    TempDir dir;
    std::string path = test::makeDemoFlash(dir);
    Bytes original = test::readFile(path);
    Bytes afterFirst;
    Bytes afterSecond;

    TwoChanges() {
        FullFlash flash(path);
        std::vector<JournalRange> one = test::pictureRanges(flash, {4}, 0x21);
        one.pop_back(); // this one leaves the CRC pair alone
        journaledWrite(flash, "import", one);
        afterFirst = test::readFile(path);
        journaledWrite(flash, "skin-insert", test::pictureRanges(flash, {0, 1, 2, 3}, 0x42));
        afterSecond = test::readFile(path);
    }
};

TEST(CliHistory, ListsTheChangesNewestFirstAndMarksTheUndoneOnes) {
    TwoChanges f;
    const test::CliRun before = test::runCli({"history", f.path});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    EXPECT_LT(before.out.find("skin-insert"), before.out.find("import")) << before.out;
    EXPECT_EQ(historyRowOf(before.out, "2").at(2), "skin-insert") << before.out;
    EXPECT_TRUE(contains(before.out, "4 pictures")) << before.out;
    EXPECT_TRUE(contains(before.out, "5_wbmp")) << before.out;
    EXPECT_FALSE(contains(before.out, "undone")) << before.out;

    ASSERT_EQ(test::runCli({"undo", f.path}).exitCode, 0);
    const test::CliRun after = test::runCli({"history", f.path});
    EXPECT_TRUE(contains(after.out, "undone")) << after.out;
    EXPECT_EQ(test::readFile(f.path), f.afterFirst);

    TempDir other;
    const test::CliRun none = test::runCli({"history", test::makeDemoFlash(other)});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(contains(none.out, "No changes are recorded")) << none.out;
}

// The state byte of change 2 as a crash leaves it mid-way: the dump is as the change left it, so for a
// change in flight nothing of it was written, and for an undo or redo in flight nothing of the step.
TEST(CliHistory, SaysWhetherTheChangeOrItsUndoOrRedoWasInterrupted) {
    const struct {
        RecordState state;
        const char* says;
    } cases[] = {
        {RecordState::Pending, "interrupted"},
        {RecordState::Undoing, "undo interrupted"},
        {RecordState::Redoing, "redo interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        TwoChanges f;
        const std::string journal = journalPathOf(f.path);
        const ParsedJournal parsed = parseJournal(test::readFile(journal), f.afterSecond.size());
        ASSERT_EQ(parsed.records.size(), 2u);
        test::patchFile(journal, parsed.records[1].fileOffset + kRecordStateOffset,
                        {static_cast<uint8_t>(c.state)});
        const test::CliRun history = test::runCli({"history", f.path});
        ASSERT_EQ(history.exitCode, 0) << history.err;
        const std::vector<std::string> row = historyRowOf(history.out, "2");
        ASSERT_EQ(row.size(), 7u) << history.out;
        EXPECT_EQ(row.back(), c.says) << history.out;
    }
}

TEST(CliHistory, NamesThePictureAnImportWrote) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const std::string picture = dir.file("five.bmp");
    ASSERT_EQ(test::runCli({"export", test::makeInvertedDemoFlash(dir, "other.bin"), "5", picture}).exitCode,
              0);
    ASSERT_EQ(test::runCli({"import", path, "5", picture}).exitCode, 0);
    const test::CliRun history = test::runCli({"history", path});
    ASSERT_EQ(history.exitCode, 0) << history.err;
    const std::vector<std::string> row = historyRowOf(history.out, "1");
    ASSERT_GE(row.size(), 5u) << history.out;
    EXPECT_EQ(row[2], "import");
    EXPECT_EQ(row[3], "5 " + picture) << "the arguments as given, the command's name and the dump left out";
    EXPECT_EQ(row[4], "5_wbmp");
    EXPECT_FALSE(contains(history.out, "the CRC")) << history.out;
}

// The CRC pair goes with most changes but is no picture: history counts pictures only, and undo and its
// refusals name the pair as the CRC.
TEST(CliHistory, TheCrcIsNamedAsSuchAndNeverCountedAsAPicture) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    ASSERT_EQ(test::runCli({"export", path, "--all", dir.file("pics")}).exitCode, 0);
    const test::CliRun import = test::runCli({"import", path, "--all", dir.file("pics"), "--invert"});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    const size_t written = std::stoul(import.out.substr(import.out.find("Changed: ") + 9));
    const std::string pictures = std::to_string(written) + " pictures";
    const std::vector<std::string> row = historyRowOf(test::runCli({"history", path}).out, "1");
    ASSERT_GE(row.size(), 5u);
    EXPECT_EQ(row[2], "import --all");
    EXPECT_EQ(row[4], pictures);

    const test::CliRun undo = test::runCli({"undo", path});
    EXPECT_TRUE(contains(undo.out, "): " + pictures + " (")) << undo.out;
    EXPECT_TRUE(contains(undo.out, " bytes) and the CRC written back.")) << undo.out;
    // A CRC spoiled by hand is another program's change: a row of the history of its own, and the fix
    // that follows is the next change of the same journal.
    test::patchFile(path, kStoredCrcOffset, {0x00, 0x00});
    const test::CliRun fix = test::runCli({"crc", path, "--fix"});
    ASSERT_EQ(fix.exitCode, 0) << fix.err;
    EXPECT_TRUE(contains(fix.err, "outside change: 1 block at 0x36F000 (4,096 bytes)")) << fix.err;
    const std::string listed = test::runCli({"history", path}).out;
    EXPECT_EQ(historyRowOf(listed, "2").at(2), "outside change") << listed;
    const std::vector<std::string> fixRow = historyRowOf(listed, "3");
    ASSERT_GE(fixRow.size(), 5u) << listed;
    EXPECT_EQ(fixRow[2], "crc --fix");
    EXPECT_EQ(fixRow[3], "--fix") << "the record keeps its arguments, the dump left out";
    EXPECT_EQ(fixRow[4], "-");

    // Spoiled by hand again, the pair is nobody's to keep: the undo of the fix writes the one the bytes
    // need.
    const uint8_t fixed = test::readFile(path).at(kStoredCrcOffset);
    test::patchFile(path, kStoredCrcOffset, {static_cast<uint8_t>(~fixed)});
    const test::CliRun undoFix = test::runCli({"undo", path});
    ASSERT_EQ(undoFix.exitCode, 0) << undoFix.err;
    EXPECT_TRUE(contains(undoFix.out, "(crc --fix, ")) << undoFix.err;
    EXPECT_TRUE(contains(undoFix.out, "): the CRC written back.")) << undoFix.out;
    EXPECT_EQ(test::runCli({"crc", path}).exitCode, 0);
}

// When only the stored CRC is stale, a picture or a skin the dump holds already is not written: the
// command says so, and the journal holds the CRC pair alone.
TEST(CliHistory, WhenOnlyTheCrcIsStaleOnlyTheCrcIsWrittenAndJournaled) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    ASSERT_EQ(test::runCli({"export", path, "5", dir.file("5.bmp")}).exitCode, 0);
    ASSERT_EQ(test::runCli({"skin-export", path, dir.file("own.skn")}).exitCode, 0);
    const std::vector<uint8_t> stale{0x00, 0x00};
    const struct {
        std::vector<std::string> args;
        const char* changed;
    } cases[] = {
        {{"import", path, "5", dir.file("5.bmp")},
         "Changed: the CRC; 5_wbmp holds these pixels already; the CRC becomes "},
        {{"skin-insert", path, dir.file("own.skn")}, "holds the pictures of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::filesystem::remove(path + ".x35journal");
        test::patchFile(path, kStoredCrcOffset, stale);
        const Bytes before = test::readFile(path);
        const test::CliRun run = test::runCli(c.args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(contains(run.out, c.changed)) << run.out;
        const Bytes after = test::readFile(path);
        size_t differing = 0;
        for (size_t i = 0; i < after.size(); ++i)
            differing += after[i] != before[i] ? 1 : 0;
        EXPECT_EQ(differing, 2u); // the stale bytes alone
        const test::CliRun history = test::runCli({"history", path});
        const std::vector<std::string> row = historyRowOf(history.out, "1");
        ASSERT_GE(row.size(), 6u) << history.out;
        EXPECT_EQ(row[4], "-") << history.out;
        EXPECT_EQ(row[5], "0") << history.out; // the CRC pair is named, never counted
    }
}

TEST(CliUndoRedo, StepsBackAndForthAndSaysWhatItWrote) {
    TwoChanges f;
    const test::CliRun undo = test::runCli({"undo", f.path, "--steps", "2"});
    ASSERT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_TRUE(contains(undo.out, "Changed: undid change 2 (skin-insert, ")) << undo.out;
    EXPECT_TRUE(contains(undo.out, "Changed: undid change 1 (import, ")) << undo.out;
    EXPECT_EQ(test::readFile(f.path), f.original);

    const test::CliRun redo = test::runCli({"redo", f.path});
    ASSERT_EQ(redo.exitCode, 0) << redo.err;
    EXPECT_TRUE(contains(redo.out, "Changed: redid change 1 (import, ")) << redo.out;
    EXPECT_EQ(test::readFile(f.path), f.afterFirst);
    ASSERT_EQ(test::runCli({"redo", f.path}).exitCode, 0);
    EXPECT_EQ(test::readFile(f.path), f.afterSecond);
}

TEST(CliUndoRedo, RefusalsExitWithOneAndLeaveTheDumpAsItWas) {
    TwoChanges f;
    // Another program wrote into a picture the newest change wrote: undoing it would lose that.
    uint64_t first = 0;
    {
        const FullFlash flash(f.path, FlashAccess::ReadOnly);
        first = ReadPictureTable(flash).entries()[0].FileOffset();
    }
    test::patchFile(f.path, first + 1, {0x13});
    const Bytes changed = test::readFile(f.path);
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"undo", f.path}, 1, "1_wbmp was changed by another program since change 2"},
        {{"redo", f.path}, 1, "there is no change to redo"},
        {{"undo", f.path, "--steps", "3"}, 1, "only 2 changes can be undone"},
        {{"undo", f.path, "--steps", "0"}, 2, "--steps"},
    };
    for (const auto& c : cases) {
        const test::CliRun run = test::runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.says;
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        EXPECT_FALSE(contains(run.out, "Changed: undid") || contains(run.out, "Changed: redid")) << run.out;
        EXPECT_EQ(test::readFile(f.path), changed) << c.says;
    }
}

TEST(CliUndoRedo, AnInterruptedChangeIsPutBackFirstAndReportedByHistoryBeforeThat) {
    TwoChanges f;
    {
        FullFlash flash(f.path);
        const std::vector<JournalRange> ranges = test::pictureRanges(flash, {10, 11}, 0x66);
        JournalPeer::begin(flash, "import", ranges);
        FlashPen::write(flash, ranges[0].offset, ranges[0].bytes);
    }
    const Bytes mixed = test::readFile(f.path);
    const test::CliRun history = test::runCli({"history", f.path});
    EXPECT_EQ(history.exitCode, 0) << history.err;
    EXPECT_TRUE(contains(history.err, "was interrupted")) << history.err;
    EXPECT_EQ(test::readFile(f.path), mixed);

    const test::CliRun undo = test::runCli({"undo", f.path});
    ASSERT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_TRUE(contains(undo.err, "(import, ")) << undo.err;
    EXPECT_TRUE(contains(undo.err, "was interrupted; the flash was put back as it was before it."))
        << undo.err;
    EXPECT_TRUE(contains(undo.out, "Changed: put back the interrupted change (")) << undo.out;
    EXPECT_TRUE(contains(undo.out, "bytes, see above); then undid change 2 (skin-insert, ")) << undo.out;
    EXPECT_EQ(test::readFile(f.path), f.afterFirst);
}

// A dump whose last change (pictures 11 and 12 and the CRC pair) was begun and then stopped as the case
// says, with a skin of the dump and picture 5 exported beside it, for the commands to be given: %F, %S
// and %P stand for them, %D for a name in the test's folder.
struct StoppedChange {
    enum class Moment { NoByte, Part, Whole, PartAndOutside };

    TempDir dir;
    std::string path = test::makeDemoFlash(dir);
    std::string skin = dir.file("mine.skn");
    std::string picture = dir.file("five.bmp");
    Bytes original = test::readFile(path);
    uint64_t changeBytes = 0;

    explicit StoppedChange(Moment moment) {
        EXPECT_EQ(test::runCli({"skin-export", path, skin}).exitCode, 0);
        EXPECT_EQ(test::runCli({"export", path, "5", picture}).exitCode, 0);
        FullFlash flash(path);
        const std::vector<JournalRange> ranges = test::pictureRanges(flash, {10, 11}, 0x66);
        JournalPeer::begin(flash, "skin-insert", ranges);
        for (const JournalRange& r : ranges)
            changeBytes += r.bytes.size();
        if (moment == Moment::NoByte)
            return;
        for (size_t k = 0; k < (moment == Moment::Whole ? ranges.size() : 1); ++k)
            FlashPen::write(flash, ranges[k].offset, ranges[k].bytes);
        if (moment == Moment::PartAndOutside)
            FlashPen::write(flash, 0x300000, std::vector<uint8_t>{0x13});
    }
    std::vector<std::string> args(std::vector<std::string> a) const {
        for (std::string& x : a)
            x = x == "%F"               ? path
                : x == "%S"             ? skin
                : x == "%P"             ? picture
                : x.rfind("%D", 0) == 0 ? dir.file("out" + x.substr(2))
                                        : x;
        return a;
    }
};

TEST(CliInterruptedChange, EveryReadingCommandSaysWhatTheNextWriterWillDoAndWritesNothing) {
    StoppedChange f(StoppedChange::Moment::Part);
    const Bytes dump = test::readFile(f.path), journal = test::readFile(journalPathOf(f.path));
    const std::vector<std::vector<std::string>> readers = {
        {"info", "%F"},
        {"list", "%F"},
        {"crc", "%F"},
        {"history", "%F"},
        {"export", "%F", "5", "%D.bmp"},
        {"gallery", "%F", "%D.png"},
        {"skin-export", "%F", "%D.skn"},
        {"skin-insert", "%F", "%S", "--dry-run"},
        {"diff", "%F", "%S"},
        {"diff", "%S", "%F"},
    };
    for (const std::vector<std::string>& reader : readers) {
        const test::CliRun run = test::runCli(f.args(reader));
        EXPECT_TRUE(contains(run.err, "(skin-insert, ")) << reader[0] << ": " << run.err;
        EXPECT_TRUE(contains(run.err,
                             "was interrupted; the next command that writes to it puts the flash back "
                             "as it was before it."))
            << reader[0] << ": " << run.err;
        EXPECT_EQ(test::readFile(f.path), dump) << reader[0];
        EXPECT_EQ(test::readFile(journalPathOf(f.path)), journal) << reader[0];
    }
}

// What the reading command promised is what the next writer does; a dump in neither state stops the
// writer before its own change, and the run after that works on the dump as it is.
TEST(CliInterruptedChange, TheNextWriterDoesWhatTheNoticeSaid) {
    using Moment = StoppedChange::Moment;
    const struct {
        const char* name;
        Moment moment;
        std::vector<std::string> writer;
        const char* notice;
        int exitCode;
        const char* says; // on stderr
    } cases[] = {
        {"noByte",
         Moment::NoByte,
         {"crc", "%F", "--fix"},
         "before it changed a byte",
         0,
         "before it changed a byte"},
        {"whole",
         Moment::Whole,
         {"crc", "%F", "--fix"},
         "the next command that writes to it keeps it",
         0,
         "it was kept"},
        {"part", Moment::Part, {"crc", "%F", "--fix"}, "puts the flash back", 0, "the flash was put back"},
        {"neitherCrc",
         Moment::PartAndOutside,
         {"crc", "%F", "--fix"},
         "sets its journal aside and stops",
         3,
         "run it again to work on the flash as it is now"},
        {"neitherImport",
         Moment::PartAndOutside,
         {"import", "%F", "1", "%P", "--invert"},
         "sets its journal aside and stops",
         3,
         "The command stopped there and wrote nothing"},
        {"neitherUndo",
         Moment::PartAndOutside,
         {"undo", "%F"},
         "sets its journal aside and stops",
         3,
         "set aside as"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoppedChange f(c.moment);
        const test::CliRun info = test::runCli(f.args({"info", "%F"}));
        EXPECT_TRUE(contains(info.err, c.notice)) << info.err;
        const Bytes left = test::readFile(f.path);
        const test::CliRun run = test::runCli(f.args(c.writer));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        if (c.moment != Moment::PartAndOutside)
            continue;
        EXPECT_FALSE(contains(run.out, "Changed:")) << run.out;
        EXPECT_EQ(test::readFile(f.path), left);
        EXPECT_TRUE(test::fileExists(journalPathOf(f.path) + ".unmatched"));
        const test::CliRun again = test::runCli(f.args(c.writer));
        EXPECT_EQ(again.exitCode, c.writer[0] == "undo" ? 1 : 0) << again.err;
        EXPECT_FALSE(contains(again.err, "interrupted")) << again.err;
    }
}

// The bytes a recovery writes back are a change like any other: every writer's Changed: line counts them,
// whatever the command itself then did.
TEST(CliInterruptedChange, EveryWritersChangedLineCountsThePutBack) {
    const struct {
        std::vector<std::string> writer;
        int exitCode;
        const char* then;
    } cases[] = {
        {{"crc", "%F", "--fix"}, 0, "nothing; the stored CRC already matches."},
        {{"import", "%F", "1", "%P", "--invert"}, 0, "1 picture (1040 bytes) and the CRC; 1_wbmp at "},
        {{"import", "%F", "2", "%P"}, 1, "nothing of 2_wbmp; "},
        {{"skin-insert", "%F", "%S"}, 0, "nothing; "},
        {{"undo", "%F"}, 1, "nothing else."},
        // Writers that stop with an error of their own after the putting back still say it.
        {{"import", "%F", "1", "%Dmissing.bmp"}, 3, "nothing else."},
        {{"import", "%F", "--all", "%Dmissing"}, 3, "nothing else."},
        {{"import", "%F", "999", "%P"}, 2, "nothing else."},
    };
    for (const auto& c : cases) {
        StoppedChange f(StoppedChange::Moment::Part);
        const test::CliRun run = test::runCli(f.args(c.writer));
        EXPECT_EQ(run.exitCode, c.exitCode) << c.writer[0] << ": " << run.err;
        EXPECT_TRUE(contains(run.out, "Changed: put back the interrupted change (" +
                                          std::to_string(f.changeBytes) + " bytes, see above); then " +
                                          c.then))
            << c.writer[0] << ": " << run.out;
    }
}

// Journals that cannot be trusted: cut or flipped in the record of an interrupted
// change that reached the dump in part, planted from another folder, or gigabytes long. Reading commands
// say so and touch nothing; the writer sets it aside whole, writes nothing and fails (3) naming it.
TEST(CliUntrustedJournal, ReadersSaySoAndTheWriterSetsItAsideAndStopsWritingNothing) {
    using Moment = StoppedChange::Moment;
    const struct {
        const char* name;
        std::function<void(StoppedChange&)> harm;
        const char* why; // on every reader's stderr and the writer's
        std::vector<std::string> writer;
        const char* suffix; // the journal set aside as
    } cases[] = {
        {"theInterruptedChangesRecordCut",
         [](StoppedChange& f) {
             const std::string j = journalPathOf(f.path);
             std::filesystem::resize_file(j, std::filesystem::file_size(j) - 400);
         },
         "that is cut short or fails its checksum, and the flash is not as the changes before it leave it",
         {"crc", "%F", "--fix"},
         ".damaged"},
        {"theInterruptedChangesRecordFlipped",
         [](StoppedChange& f) {
             const std::string j = journalPathOf(f.path);
             const uint64_t at = std::filesystem::file_size(j) - 100;
             test::patchFile(j, at, {static_cast<uint8_t>(~test::readFile(j)[at])});
         },
         "that is cut short or fails its checksum",
         {"import", "%F", "1", "%P", "--invert"},
         ".damaged"},
        {"plantedOverTheStartOfTheDump",
         [](StoppedChange& f) {
             test::plant(f.path, {{0, 256, "5_wbmp"}}, RecordState::Pending);
         },
         "writes 256 bytes at 0x0 as \"5_wbmp\", where no picture of this flash starts",
         {"crc", "%F", "--fix"},
         ".foreign"},
        {"twoGibibytesLong",
         [](StoppedChange& f) {
             const std::string j = journalPathOf(f.path);
             std::filesystem::resize_file(j, kJournalHeaderSize);
             std::filesystem::resize_file(j, uint64_t{2} << 30);
         },
         "is 2147483648 bytes long, more than any journal x35skin writes (64 MiB), so it was not read",
         {"crc", "%F", "--fix"},
         ".damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoppedChange f(Moment::Part);
        c.harm(f);
        const std::string journal = journalPathOf(f.path);
        const Bytes dump = test::readFile(f.path);
        const uint64_t journalSize = std::filesystem::file_size(journal);
        // The sparse one is told by its length and its head; the others byte for byte.
        const auto sameJournal = [&](const std::string& name) {
            if (!test::fileExists(name) || std::filesystem::file_size(name) != journalSize)
                return false;
            return journalSize > (1u << 20) || test::fileHash(name) == test::fileHash(journal + ".kept");
        };
        if (journalSize <= (1u << 20))
            std::filesystem::copy_file(journal, journal + ".kept");

        for (const std::vector<std::string>& reader :
             {std::vector<std::string>{"info", "%F"}, {"list", "%F"}, {"export", "%F", "5", "%D.bmp"}}) {
            const test::CliRun run = test::runCli(f.args(reader));
            EXPECT_EQ(run.exitCode, 0) << reader[0] << ": " << run.err;
            EXPECT_TRUE(contains(run.err, c.why)) << reader[0] << ": " << run.err;
            EXPECT_TRUE(contains(run.err, journal)) << run.err;
            EXPECT_TRUE(
                contains(run.err, "the next command that writes to the flash sets it aside and stops"))
                << run.err;
        }
        const test::CliRun history = test::runCli({"history", f.path});
        EXPECT_EQ(history.exitCode, 3) << history.err;
        EXPECT_TRUE(contains(history.err, c.why)) << history.err;
        EXPECT_FALSE(contains(history.out, "No changes are recorded")) << history.out;
        EXPECT_EQ(test::readFile(f.path), dump);
        EXPECT_TRUE(sameJournal(journal));

        const test::CliRun run = test::runCli(f.args(c.writer));
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_TRUE(contains(run.err, c.why)) << run.err;
        EXPECT_TRUE(contains(run.err, "set aside as \"" + journal + c.suffix + "\"")) << run.err;
        EXPECT_TRUE(contains(run.err, "wrote nothing")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(contains(run.out, "Changed: wrote") || contains(run.out, "Changed: put back"))
            << run.out;
        EXPECT_EQ(test::readFile(f.path), dump);
        EXPECT_FALSE(test::fileExists(journal));
        EXPECT_TRUE(sameJournal(journal + c.suffix));
    }
}

// A journal that is not this dump's and has no change to settle (another file copied over the dump, or the
// journal over another's) is set aside with one line, and the command goes on with a new one.
TEST(CliUntrustedJournal, OneWithNothingToSettleIsSetAsideAndTheCommandGoesOn) {
    for (const char* command : {"crc", "undo"}) {
        SCOPED_TRACE(command);
        TempDir dir;
        const std::string path = test::makeDemoFlash(dir);
        test::patchFile(path, kStoredCrcOffset, {0x00, 0x00});
        test::plant(path, {{0, 16, "5_wbmp"}}, RecordState::Committed);
        const std::string journal = journalPathOf(path);
        const test::CliRun run = std::string(command) == "crc" ? test::runCli({"crc", path, "--fix"})
                                                              : test::runCli({"undo", path});
        EXPECT_TRUE(contains(run.err, "writes 16 bytes at 0x0 as \"5_wbmp\"")) << run.err;
        EXPECT_TRUE(contains(run.err, "with no change left to settle, it was set aside as \"" + journal +
                                          ".foreign\" and a new one is begun"))
            << run.err;
        EXPECT_TRUE(test::fileExists(journal + ".foreign"));
        if (std::string(command) == "crc") {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(historyRowOf(test::runCli({"history", path}).out, "1").at(2), "crc --fix");
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_TRUE(contains(run.err, "so no change is known")) << run.err;
        }
    }
}

// Command names come from the journal's bytes: history and undo print them as text, never as bytes that
// would act on the terminal.
TEST(CliHistory, ACommandNameFromTheJournalIsPrintedAsText) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    {
        FullFlash flash(path);
        journaledWrite(flash, "imp\x1B]0;owned\x07ort\xFF", test::pictureRanges(flash, {4}, 0x21));
    }
    const char* shown = "imp\\x1B]0;owned\\x07ort\\xFF";
    const test::CliRun history = test::runCli({"history", path});
    ASSERT_EQ(history.exitCode, 0) << history.err;
    EXPECT_TRUE(contains(history.out, shown)) << history.out;
    const test::CliRun undo = test::runCli({"undo", path});
    ASSERT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_TRUE(contains(undo.out, std::string("Changed: undid change 1 (") + shown + ", ")) << undo.out;
    for (const test::CliRun* run : {&history, &undo})
        for (const std::string* text : {&run->out, &run->err})
            EXPECT_EQ(std::count_if(text->begin(), text->end(),
                                    [](char ch) { return ch == '\x1B' || ch == '\x07' || ch == '\xFF'; }),
                      0)
                << *text;
}

// history show N: one change in full, each range with its offset as the tool writes offsets, its length and
// whose bytes they are, then the totals.
TEST(CliHistory, ShowGivesOneChangeInFull) {
    TwoChanges f;
    ASSERT_EQ(test::runCli({"undo", f.path}).exitCode, 0);
    std::optional<FullFlash> flash(std::in_place, f.path, FlashAccess::ReadOnly);
    const PictureTable table = ReadPictureTable(*flash);
    const std::string time = historyRow(Journal(*flash).history().front()).time;
    flash.reset(); // its lock would keep the writing below out
    const test::CliRun run = test::runCli({"history", "show", f.path, "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string expected = "Change 2 of " + f.path + "\n" + "  time:       " + time + "\n" +
                           "  command:    skin-insert\n"
                           "  arguments:  -\n"
                           "  state:      undone\n"
                           "  offset    bytes  picture\n";
    for (const size_t k : {0, 1, 2, 3}) {
        char line[64];
        std::snprintf(line, sizeof line, "  0x%-6X  %5u  %s\n", table.at(k).FileOffset(),
                      static_cast<unsigned>(table.at(k).PackedSize()), pictureName(k).c_str());
        expected += line;
    }
    expected += "  0x36FFFC      4  the CRC\n"
                "4 pictures (1059 bytes) and the CRC in 5 ranges.\n";
    EXPECT_EQ(run.out, expected);

    // A change of the command line keeps its arguments; one of one picture and no CRC says so.
    const test::CliRun one = test::runCli({"history", "show", f.path, "1"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_TRUE(contains(one.out, "  state:      committed\n")) << one.out;
    EXPECT_TRUE(contains(one.out, "1 picture (1040 bytes) in 1 range.\n")) << one.out;
    {
        FullFlash writable(f.path);
        journaledWrite(writable, "crc --fix", test::pictureRanges(writable, {}, 0x63));
    }
    const test::CliRun crc = test::runCli({"history", "show", f.path, "3"}); // 2, undone, is dropped
    EXPECT_TRUE(contains(crc.out, "\n  0x36FFFC      4  the CRC\nthe CRC in 1 range.\n")) << crc.out;
}

// A number the journal does not hold is a mistake of the command line (exit 2) that names the numbers it
// holds, in runs; nothing is written, the journal least of all.
TEST(CliHistory, ShowOfANumberNotInTheJournalNamesTheNumbersThere) {
    TwoChanges f;
    const std::string picture = f.dir.file("five.bmp");
    ASSERT_EQ(test::runCli({"export", f.path, "5", picture}).exitCode, 0);
    ASSERT_EQ(test::runCli({"import", f.path, "6", picture + "x"}).exitCode, 3); // no such file: no change
    {
        FullFlash flash(f.path);
        journaledWrite(flash, "crc --fix", test::pictureRanges(flash, {}, 0x63));
    }
    ASSERT_EQ(test::runCli({"undo", f.path}).exitCode, 0);
    const test::CliRun import = test::runCli({"import", f.path, "5", picture, "--invert"});
    ASSERT_EQ(import.exitCode, 0) << import.err; // change 4; the undone change 3 is dropped
    const Bytes dump = test::readFile(f.path), journal = test::readFile(journalPathOf(f.path));
    const struct {
        std::string number;
        std::string says;
    } cases[] = {
        {"3", "x35skin-cli: no change 3 in the journal of " + f.path + "; it holds 1 to 2 and 4\n"},
        {"40", "x35skin-cli: no change 40 in the journal of " + f.path + "; it holds 1 to 2 and 4\n"},
        {"0", "x35skin-cli: no change 0 in the journal of " + f.path + "; it holds 1 to 2 and 4\n"},
    };
    for (const auto& c : cases) {
        const test::CliRun run = test::runCli({"history", "show", f.path, c.number});
        EXPECT_EQ(run.exitCode, 2) << c.number;
        EXPECT_EQ(run.err, c.says);
        EXPECT_EQ(run.out, "");
    }
    const test::CliRun shown = test::runCli({"history", "show", f.path, "4"});
    EXPECT_TRUE(contains(shown.out, "  arguments:  5 " + picture + " --invert\n")) << shown.out;
    // Both orders the usage suggests, the number in any of its spellings.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"history", f.path, "show", "4"},
                                                 {"history", "show", "4", f.path},
                                                 {"history", "show", f.path, "04"},
                                                 {"history", "show", f.path, "0x4"}}) {
        const test::CliRun same = test::runCli(args);
        EXPECT_EQ(same.exitCode, 0) << same.err;
        EXPECT_EQ(same.out, shown.out) << args[1] << " " << args[2];
    }
    // Leading zeros are decimal: 010 is ten, not eight (which octal would make of it).
    EXPECT_TRUE(contains(test::runCli({"history", "show", f.path, "010"}).err, "no change 10 "));
    EXPECT_EQ(test::readFile(f.path), dump);
    EXPECT_EQ(test::readFile(journalPathOf(f.path)), journal);

    TempDir other;
    const std::string fresh = test::makeDemoFlash(other);
    const test::CliRun none = test::runCli({"history", "show", fresh, "1"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err, "x35skin-cli: no change 1 in the journal of " + fresh + "; it holds none\n");
    EXPECT_FALSE(test::fileExists(journalPathOf(fresh)));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"history"}, {"history", "show", fresh}, {"history", "show", fresh, "x"}}) {
        const test::CliRun usage = test::runCli(args);
        EXPECT_EQ(usage.exitCode, 2) << usage.err;
        EXPECT_TRUE(contains(usage.err, " --help')")) << usage.err;
    }
}

// An import of the pixels a picture holds already changes nothing: no change is recorded, so the change
// undone before it can still be redone.
TEST(CliUndoRedo, AnImportThatChangesNoByteKeepsTheChangesToRedo) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const std::string same = dir.file("three.bmp"), other = dir.file("five.bmp");
    ASSERT_EQ(test::runCli({"export", path, "3", same}).exitCode, 0);
    ASSERT_EQ(test::runCli({"export", path, "5", other}).exitCode, 0);
    const Bytes original = test::readFile(path);
    ASSERT_EQ(test::runCli({"import", path, "1", other, "--invert"}).exitCode, 0);
    const Bytes changed = test::readFile(path);
    ASSERT_EQ(test::runCli({"undo", path}).exitCode, 0);
    const Bytes journal = test::readFile(journalPathOf(path));

    const test::CliRun import = test::runCli({"import", path, "3", same});
    EXPECT_EQ(import.exitCode, 0) << import.err;
    EXPECT_TRUE(contains(import.out, "Changed: nothing; 3_wbmp holds these pixels already; the CRC matches "
                                     "already"))
        << import.out;
    EXPECT_EQ(test::readFile(path), original);
    EXPECT_EQ(test::readFile(journalPathOf(path)), journal);

    const test::CliRun redo = test::runCli({"redo", path});
    EXPECT_EQ(redo.exitCode, 0) << redo.err;
    EXPECT_EQ(test::readFile(path), changed);
}

} // namespace
} // namespace x35

namespace x35 {
namespace {

// What steers a terminal in its UTF-8 form (a C1 control such as CSI, an OSC, a right-to-left override)
// reaches it escaped from every place a text comes from: the dump's name, a picture file's name in the
// journal's arguments, a skin's SKINNAME, the messages that name them.
TEST(CliEscapes, C1ControlsAndBidirectionalOverridesAreEscapedWhereverTheyComeFrom) {
    TempDir dir;
    const std::string steering = "\xC2\x9B" "2J\xC2\x9D" "0;x\xE2\x80\xAE";
    const std::string escaped = "\\xC2\\x9B2J\\xC2\\x9D0;x\\xE2\\x80\\xAE";
    const std::string dump = test::makeDemoFlash(dir, "d" + steering + ".bin");
    const std::string picture = dir.file("p" + steering + ".bmp");
    ASSERT_EQ(test::runCli({"export", dump, "5", picture}).exitCode, 0);
    ASSERT_EQ(test::runCli({"import", dump, "5", picture, "--invert"}).exitCode, 0);
    const std::string skin = dir.file("s.skn");
    ASSERT_EQ(test::runCli({"skin-export", dump, skin}).exitCode, 0);
    std::string text = test::readText(skin);
    const size_t name = text.find("SKINNAME=") + 9;
    test::writeText(skin, text.replace(name, text.find("\r\n", name) - name, "mine" + steering));

    const std::vector<std::vector<std::string>> commands = {
        {"history", dump},  {"history", "show", dump, "1"}, {"info", dump},
        {"skin-info", skin}, {"demo", dump},           {"list", dir.file("gone" + steering + ".bin")},
    };
    for (const std::vector<std::string>& args : commands) {
        const test::CliRun run = test::runCli(args);
        const std::string all = run.out + run.err;
        EXPECT_EQ(all.find("\xC2\x9B"), std::string::npos) << args[0] << ": " << all;
        EXPECT_EQ(all.find("\xC2\x9D"), std::string::npos) << args[0] << ": " << all;
        EXPECT_EQ(all.find("\xE2\x80\xAE"), std::string::npos) << args[0] << ": " << all;
        EXPECT_NE(all.find(escaped), std::string::npos) << args[0] << ": " << all;
    }
}

} // namespace
} // namespace x35
