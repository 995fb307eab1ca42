// Another program's edits between the tool's changes, from the command line: each is a row of the history,
// undo, redo and restore work around it and keep its bytes, and a dump replaced by another one sets the
// journal aside only when there is nothing to settle.

#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "change/journal_place.h"
#include "flash/crc_pass.h"
#include "flash/full_flash.h"
#include "flash/picture_table.h"
#include "tests/support/cli_run.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace x35 {
namespace {

using test::contains;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// A demo dump whose 5_wbmp was imported inverted, with the CRC pair: change 1 of its journal.
struct Imported {
    TempDir dir;
    std::string path = test::makeDemoFlash(dir);
    Bytes original = test::readFile(path);
    uint64_t picture = 0; // where 5_wbmp starts
    uint64_t pictureSize = 0;

    Imported() {
        EXPECT_EQ(test::runCli({"export", path, "5", dir.file("p.bmp")}).exitCode, 0);
        EXPECT_EQ(test::runCli({"import", path, "5", dir.file("p.bmp"), "--invert"}).exitCode, 0);
        const FullFlash flash(path, FlashAccess::ReadOnly);
        const PictureEntry e = ReadPictureTable(flash).at(4);
        picture = e.FileOffset();
        pictureSize = e.PackedSize();
    }
    std::string journal() const { return journalPathOf(path); }
    bool crcMatches() const { return test::runCli({"crc", path}).exitCode == 0; }
};

// The bytes of a and b are the same but at the stored CRC pair, and at the offsets given, where b holds
// what was patched.
void expectSameBut(const Bytes& a, const Bytes& b, const std::vector<std::pair<uint64_t, uint8_t>>& patched) {
    Bytes expected = a;
    for (const auto& [at, byte] : patched)
        expected[at] = byte;
    std::copy_n(b.begin() + kStoredCrcOffset, 4, expected.begin() + kStoredCrcOffset);
    EXPECT_TRUE(expected == b);
}

TEST(OutsideChange, IsARowOfTheHistoryAndTheToolsChangesWorkAroundIt) {
    const struct {
        const char* name;
        std::function<uint64_t(const Imported&)> at; // where the hex edit goes
        std::vector<std::string> command;           // %F the dump
        int exitCode;
        const char* says;     // on stderr
        const char* row;      // history's arguments cell of the outside change, when one is expected
        bool pictureBack;     // the picture is as it was before the import
    } cases[] = {
        {"outside every picture, then undo", [](const Imported&) { return uint64_t{0x200000}; }, {"undo", "%F"},
         0, "Kept what another program changed since change 1", "1 block at 0x200000 (4,096 bytes)", true},
        {"in the CRC pair, then undo", [](const Imported&) { return kStoredCrcOffset + 1; }, {"undo", "%F"}, 0,
         "The CRC is the one the flash's bytes now need", "1 block at 0x36F000 (4,096 bytes)", true},
        {"outside every picture, then restore", [](const Imported&) { return uint64_t{0x300000}; },
         {"restore", "%F"}, 0, "Kept what another program changed since the journal's first change",
         "1 block at 0x300000 (4,096 bytes)", true},
        {"inside the change's picture, then undo", [](const Imported& f) { return f.picture + 7; },
         {"undo", "%F"}, 1,
         "5_wbmp was changed by another program since change 1 (import, ", nullptr, false},
        {"across the end of the change's picture, then undo",
         [](const Imported& f) { return f.picture + f.pictureSize - 1; }, {"undo", "%F"}, 1,
         "undoing would lose that change (--force writes the change's old bytes over it)", nullptr, false},
        {"inside the change's picture, then undo --force", [](const Imported& f) { return f.picture + 7; },
         {"undo", "%F", "--force"}, 0, "over what another program changed in 5_wbmp (--force)", nullptr, true},
        {"inside a picture the tool never wrote, then undo",
         [](const Imported& f) {
             return ReadPictureTable(FullFlash(f.path, FlashAccess::ReadOnly)).at(0).FileOffset() + 3;
         },
         {"undo", "%F"}, 0, "Kept what another program changed since change 1", "1 block at 0x", true},
        {"in the CRC pair, then restore", [](const Imported&) { return kStoredCrcOffset + 1; }, {"restore", "%F"},
         0, "The CRC is the one the flash's bytes now need", "1 block at 0x36F000 (4,096 bytes)", true},
        // Restore keeps the other program's bytes where it changed a range of the tool's, as undo does
        // not write over them; --all writes the first-seen bytes over them.
        {"inside the change's picture, then restore", [](const Imported& f) { return f.picture + 7; },
         {"restore", "%F"}, 0,
         "Kept 5_wbmp as another program left it since the tool wrote there (--all writes the first-seen "
         "bytes over that).",
         "(4,096 bytes)", false},
        {"across the end of the change's picture, then restore",
         [](const Imported& f) { return f.picture + f.pictureSize - 1; }, {"restore", "%F"}, 0,
         "Kept 5_wbmp as another program left it", "(4,096 bytes)", false},
        {"inside the change's picture, then restore --all", [](const Imported& f) { return f.picture + 7; },
         {"restore", "%F", "--all"}, 0, ") in 5_wbmp only; the journal keeps no old bytes of the rest of its "
         "blocks, which stay as another program left them.", "(4,096 bytes)", true},
        {"outside every picture, then restore --all", [](const Imported&) { return uint64_t{0x300000}; },
         {"restore", "%F", "--all"}, 0,
         "Could not put back change 2 (outside change: 1 block at 0x300000 (4,096 bytes), first seen ",
         "1 block at 0x300000 (4,096 bytes)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Imported f;
        const uint64_t at = c.at(f);
        const Bytes imported = test::readFile(f.path);
        const uint8_t edit = static_cast<uint8_t>(~imported[at]);
        // The edit across the picture's end is two bytes: its last and the one after it.
        const bool across = at == f.picture + f.pictureSize - 1;
        test::patchFile(f.path, at, across ? Bytes{edit, static_cast<uint8_t>(~imported[at + 1])} : Bytes{edit});
        const Bytes edited = test::readFile(f.path);

        std::vector<std::string> args;
        for (const std::string& a : c.command)
            args.push_back(a == "%F" ? f.path : a);
        const test::CliRun run = test::runCli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        EXPECT_FALSE(test::fileExists(f.journal() + ".foreign"));
        const Bytes now = test::readFile(f.path);
        if (c.exitCode != 0) {
            EXPECT_TRUE(now == edited) << "a refusal wrote";
            continue;
        }
        EXPECT_TRUE(f.crcMatches());
        if (c.pictureBack && at >= f.picture && at < f.picture + f.pictureSize)
            expectSameBut(f.original, now, {}); // --force wrote the picture's old bytes over the edit
        else if (c.pictureBack && at != kStoredCrcOffset + 1)
            expectSameBut(f.original, now, {{at, edit}});
        else if (!c.pictureBack)
            expectSameBut(edited, now, {}); // the picture as the other program left it
        const test::CliRun history = test::runCli({"history", f.path});
        if (c.row) {
            EXPECT_TRUE(contains(history.out, "outside change")) << history.out;
            EXPECT_TRUE(contains(history.out, c.row)) << history.out;
            const test::CliRun show = test::runCli({"history", "show", f.path, "2"});
            EXPECT_TRUE(contains(show.out, "state:      by another program")) << show.out;
        }
    }
}

// Two edits of another program, one before an undo and one before the redo: two rows, and the redo keeps
// both edits, as the undo kept the first.
TEST(OutsideChange, TwoEditsBetweenChangesAreTwoRowsAndRedoKeepsBoth) {
    Imported f;
    const Bytes imported = test::readFile(f.path);
    test::patchFile(f.path, 0x200000, {0x55});
    ASSERT_EQ(test::runCli({"undo", f.path}).exitCode, 0);
    test::patchFile(f.path, 0x301000, {0x66});
    const test::CliRun redo = test::runCli({"redo", f.path});
    ASSERT_EQ(redo.exitCode, 0) << redo.err;
    EXPECT_TRUE(contains(redo.err, "recorded as change 3")) << redo.err;
    expectSameBut(imported, test::readFile(f.path), {{0x200000, 0x55}, {0x301000, 0x66}});
    EXPECT_TRUE(f.crcMatches());
    const std::string listed = test::runCli({"history", f.path}).out;
    EXPECT_TRUE(contains(listed, "1 block at 0x200000 (4,096 bytes)")) << listed;
    EXPECT_TRUE(contains(listed, "1 block at 0x301000 (4,096 bytes)")) << listed;
}

// restore --all says of each outside change, by its row, what it put back and what the journal keeps no old
// bytes of; its dry run says the same before anything is recorded or written.
TEST(OutsideChange, RestoreAllSaysPerRowWhatItPutBackAndItsDryRunSaysTheSame) {
    Imported f;
    test::patchFile(f.path, f.picture + 7, {0x5A});
    ASSERT_EQ(test::runCli({"crc", f.path, "--fix"}).exitCode, 0); // records the edit as change 2
    test::patchFile(f.path, 0x200000, {0x55});                       // change 4 once recorded
    const auto saidOf = [](const std::string& err) {
        std::string said;
        for (size_t at = 0; at < err.size();) {
            const size_t end = std::min(err.find('\n', at), err.size());
            const std::string line = err.substr(at, end - at);
            if (line.starts_with("Put back change") || line.starts_with("Could not put back"))
                said += line + "\n";
            at = end + 1;
        }
        return said;
    };
    const Bytes edited = test::readFile(f.path);
    const test::CliRun dry = test::runCli({"restore", f.path, "--all", "--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_TRUE(test::readFile(f.path) == edited);
    const test::CliRun real = test::runCli({"restore", f.path, "--all"});
    ASSERT_EQ(real.exitCode, 0) << real.err;
    EXPECT_EQ(saidOf(dry.err), saidOf(real.err));
    EXPECT_TRUE(contains(real.err, "Put back change 2 (outside change: 1 block at 0x")) << real.err;
    EXPECT_TRUE(contains(real.err, ") in 5_wbmp only;")) << real.err;
    EXPECT_TRUE(contains(real.err, "Could not put back change 4 (outside change: 1 block at 0x200000")) << real.err;
    expectSameBut(f.original, test::readFile(f.path), {{0x200000, 0x55}});
    EXPECT_TRUE(f.crcMatches());
}

// Another firmware's dump copied over the name: with nothing to settle, its journal is set aside with one
// line and the command goes on; with a change to settle, the command stops as before and writes nothing.
TEST(OutsideChange, ADumpReplacedByAnotherSetsTheJournalAsideOnlyWithNothingToSettle) {
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "a change pending" : "nothing pending");
        Imported f;
        if (pending) {
            FullFlash dump(f.path);
            JournalPeer::begin(dump, "import", test::pictureRanges(dump, {9}, 0x66));
        }
        // Every byte past the picture table differs, as another firmware's would.
        Bytes other = test::readFile(f.path);
        const PictureTableLocation table = pictureTableLocation(PhoneModel::C3I);
        for (size_t i = 0x80000; i < other.size(); ++i)
            if (i < table.first || i > table.last)
                other[i] = static_cast<uint8_t>(other[i] ^ 0x5A);
        test::writeFile(f.path, other);
        const test::CliRun run = test::runCli({"crc", f.path, "--fix"});
        if (!pending) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_TRUE(contains(run.err, "does not describe this flash at all")) << run.err;
            EXPECT_TRUE(contains(run.err, "it was set aside as \"" + f.journal() + ".foreign\"")) << run.err;
            EXPECT_TRUE(f.crcMatches());
        } else {
            EXPECT_EQ(run.exitCode, 3) << run.err;
            EXPECT_TRUE(contains(run.err, "was interrupted")) << run.err;
            EXPECT_TRUE(test::readFile(f.path) == other);
        }
    }
}

} // namespace
} // namespace x35
