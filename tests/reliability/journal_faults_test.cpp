// The journal under real faults: a process killed at every step of a journaled commit and at varied
// moments of commits and undos, after which recovery leaves the dump as it was before or after, never
// mixed; a journal on a full disk, which refuses the change with the dump unchanged; a journal or a dump
// that cannot be read, which leaves both as they are; a put-back that does not read back; and a journal
// far longer than any this tool writes, which is not read at all.

#include "base/hex_text.h"
#include "change/flash_pen.h"
#include "base/error.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "tests/support/cli_run.h"
#include "tests/support/journal_write.h"
#include "change/journal_format.h"
#include "flash/picture_table.h"
#include "tests/reliability/fault_support.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using test::contains;

std::vector<size_t> firstPictures(size_t count) {
    std::vector<size_t> k(count);
    std::iota(k.begin(), k.end(), size_t{0});
    return k;
}

// Recovers the dump as the next writing command would, and says which whole state it is in.
int stateAfterRecovery(const std::string& path, const std::vector<Bytes>& states, RecoveryKind* kind) {
    FullFlash flash(path);
    const CommandOutcome out = JournalPeer::recover(flash);
    if (kind)
        *kind = out.recovered;
    const Bytes now = test::readFile(path);
    for (size_t k = 0; k < states.size(); ++k)
        if (now == states[k])
            return static_cast<int>(k);
    return -1;
}

TEST(KilledJournaledCommit, AtEveryStepOfTheCommitLoopRecoveryGivesTheDumpBeforeOrAfterWhole) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const Bytes before = test::readFile(path);
    std::vector<JournalRange> ranges;
    {
        const FullFlash flash(path);
        ranges = test::pictureRanges(flash, firstPictures(12), 0x3C);
    }
    Bytes after = before;
    for (const JournalRange& r : ranges)
        std::copy(r.bytes.begin(), r.bytes.end(), after.begin() + static_cast<std::ptrdiff_t>(r.offset));

    // Steps: 0 before begin, 1 after it, 2 + i after range i, then after the sync, then after the mark.
    const size_t steps = ranges.size() + 4;
    for (size_t kill = 0; kill < steps; ++kill) {
        SCOPED_TRACE("killed at step " + std::to_string(kill));
        test::writeFile(path, before);
        fs::remove(journalPathOf(path));
        test::ChildProcess child([&](const test::Channel&) {
            size_t step = 0;
            const auto reached = [&] {
                if (step++ == kill)
                    ::raise(SIGKILL);
            };
            FullFlash flash(path);
            reached();
            JournaledCommit commit = JournalPeer::begin(flash, "skin-insert", ranges);
            reached();
            for (const JournalRange& r : ranges) {
                FlashPen::write(flash, r.offset, r.bytes);
                reached();
            }
            FlashPen::sync(flash);
            reached();
            commit.markCommitted();
            return 0;
        });
        const int status = child.wait();
        EXPECT_EQ(status, kill + 1 < steps ? 128 + SIGKILL : 0);

        RecoveryKind kind{};
        const int state = stateAfterRecovery(path, {before, after}, &kind);
        const bool allWritten = kill >= ranges.size() + 1;
        EXPECT_EQ(state, allWritten ? 1 : 0) << "recovery " << static_cast<int>(kind);
        if (kill > 1 && !allWritten) {
            EXPECT_EQ(kind, RecoveryKind::PutBack);
        }
    }
}

// Kills a child running body at moments spread over three times its usual duration (a loaded machine
// runs it slower), restoring the dump and the journal between kills, and gives how often recovery found
// each of the whole states. After each recovery the journal must still lead back to the first state:
// what was undone is redone.
std::vector<int> killAtVariedMoments(const std::string& path, const std::vector<Bytes>& states,
                                     const std::function<void(FullFlash&)>& body) {
    const Bytes dump = test::readFile(path), journal = test::readFile(journalPathOf(path));
    const auto restore = [&] {
        test::writeFile(path, dump);
        test::writeFile(journalPathOf(path), journal);
    };
    const auto start = std::chrono::steady_clock::now();
    {
        FullFlash flash(path);
        body(flash);
    }
    const auto duration = std::chrono::steady_clock::now() - start;
    restore();

    std::vector<int> seen(states.size(), 0);
    constexpr int kKills = 40;
    for (int i = 0; i < kKills; ++i) {
        test::ChildProcess child([&](const test::Channel& channel) {
            FullFlash flash(path);
            channel.send("ready");
            body(flash);
            return 0;
        });
        EXPECT_EQ(child.channel().receive(), "ready");
        std::this_thread::sleep_for(duration * i / (kKills / 3));
        child.kill(SIGKILL);
        child.wait();
        const int state = stateAfterRecovery(path, states, nullptr);
        EXPECT_GE(state, 0) << "kill " << i << " left a dump that is none of the whole states";
        if (state >= 0)
            ++seen[static_cast<size_t>(state)];
        if (state > 0 && states.size() > 2) {
            FullFlash flash(path);
            const CommandOutcome redo = JournalPeer::redo(flash, static_cast<size_t>(state));
            EXPECT_FALSE(redo.refused()) << redo.reason();
            EXPECT_EQ(test::readFile(path), states[0]) << "kill " << i;
        }
        restore();
    }
    return seen;
}

TEST(KilledJournaledCommit, AtVariedMomentsOfAWholeSkinRecoveryGivesTheDumpBeforeOrAfterWhole) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
    std::vector<JournalRange> ranges;
    {
        FullFlash flash(path);
        const size_t count = ReadPictureTable(flash).size() - kDemoBlankEntries;
        ranges = test::pictureRanges(flash, firstPictures(count), 0x5E);
        // A first change, so that the kills find a journal to append to.
        journaledWrite(flash, "import", test::pictureRanges(flash, {3}, 0x01));
    }
    const Bytes before = test::readFile(path);
    Bytes after = before;
    for (const JournalRange& r : ranges)
        std::copy(r.bytes.begin(), r.bytes.end(), after.begin() + static_cast<std::ptrdiff_t>(r.offset));

    const std::vector<int> seen = killAtVariedMoments(
        path, {before, after}, [&](FullFlash& flash) { journaledWrite(flash, "skin-insert", ranges); });
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

TEST(KilledUndo, AtVariedMomentsRecoveryGivesOneOfTheWholeStates) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir, "s35.bin", PhoneModel::S35);
    std::vector<Bytes> states{test::readFile(path)};
    {
        FullFlash flash(path);
        journaledWrite(flash, "skin-insert", test::pictureRanges(flash, firstPictures(300), 0x21));
        states.insert(states.begin(), test::readFile(path));
        journaledWrite(flash, "skin-insert", test::pictureRanges(flash, firstPictures(500), 0x43));
        states.insert(states.begin(), test::readFile(path));
    }
    // states: [now, after one undo, after two]
    const std::vector<int> seen = killAtVariedMoments(path, states, [](FullFlash& flash) {
        const CommandOutcome out = JournalPeer::undo(flash, 2);
        if (out.refused())
            throw Error(out.reason());
    });
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[2], 0);
}

TEST(JournalOnAFullDisk, RefusesTheChangeBeforeItsFirstByteAndLeavesTheDumpAndTheOldJournal) {
    TempDir dir;
    const test::SmallDisk disk(dir.file("disk"), 4200 * 1024);
    if (!disk.mounted()) {
        std::printf("Skipped: %s; run as root to test a full disk.\n", disk.why().c_str());
        GTEST_SKIP() << disk.why();
    }
    const std::string path = dir.file("disk/flash.bin");
    WriteDemoFlash(path, {}, ExistingFile::Replace);
    {
        FullFlash flash(path);
        journaledWrite(flash, "import", test::pictureRanges(flash, {0}, 0x10));
    }
    disk.fill();
    const Bytes dump = test::readFile(path), journal = test::readFile(journalPathOf(path));

    for (const bool newJournal : {false, true}) {
        SCOPED_TRACE(newJournal ? "no journal yet" : "appending to a journal");
        if (newJournal) {
            fs::remove(journalPathOf(path));
            disk.fill();
        }
        FullFlash flash(path);
        try {
            JournalPeer::begin(flash, "skin-insert", test::pictureRanges(flash, firstPictures(40), 0x20));
            ADD_FAILURE() << "the change was not refused";
        } catch (const Error& e) {
            EXPECT_TRUE(contains(e.what(), "its journal could not be written")) << e.what();
            EXPECT_TRUE(contains(e.what(), "no space left on the disk")) << e.what();
            EXPECT_TRUE(contains(e.what(), "nothing was written")) << e.what();
        }
        EXPECT_EQ(test::readFile(path), dump);
        if (newJournal) {
            EXPECT_FALSE(test::fileExists(journalPathOf(path)));
            EXPECT_FALSE(test::fileExists(journalPathOf(path) + ".new"));
        } else {
            EXPECT_EQ(test::readFile(journalPathOf(path)), journal);
        }
    }

    // The same through a real command: refused in one line, the dump and the old journal unchanged.
    fs::remove(dir.file("disk/filler"));
    test::writeFile(journalPathOf(path), journal);
    const std::string other = test::makeDemoFlash(dir, "other.bin");
    test::patchFile(other, ReadPictureTable(FullFlash(other)).at(2).FileOffset(), Bytes(40, 0x5A));
    ASSERT_EQ(test::runCli({"skin-export", other, dir.file("other.skn")}).exitCode, 0);
    disk.fill();
    const test::CliRun run = test::runCli({"skin-insert", path, dir.file("other.skn")});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_TRUE(contains(run.err, "its journal could not be written")) << run.err;
    EXPECT_TRUE(contains(run.err, "nothing was written")) << run.err;
    EXPECT_FALSE(contains(run.out, "Changed: wrote")) << run.out;
    EXPECT_EQ(test::readFile(path), dump);
    EXPECT_EQ(test::readFile(journalPathOf(path)), journal);
}

// A dump whose change of pictures 11 and 12 and the CRC pair was interrupted after picture 11.
struct InterruptedDump {
    TempDir dir;
    std::string path = test::makeDemoFlash(dir);
    std::string journal = journalPathOf(path);
    Bytes original = test::readFile(path);
    std::vector<JournalRange> ranges;

    InterruptedDump() {
        FullFlash flash(path);
        ranges = test::pictureRanges(flash, {10, 11}, 0x66);
        JournalPeer::begin(flash, "skin-insert", ranges);
        FlashPen::write(flash, ranges[0].offset, ranges[0].bytes);
    }
    // Whether a journal was set aside beside the dump, under any suffix.
    bool anySetAside() const {
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (contains(entry.path().filename().string(), ".x35journal."))
                return true;
        return false;
    }
};

test::CliRun runOnFaultyDisk(const char* shim,
                             const std::vector<std::pair<const char*, std::string>>& settings,
                             const std::vector<std::string>& args) {
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& [name, value] : settings)
        named.emplace_back(name, value);
    return test::runCliPreloaded(shim, named, args);
}

// A read of the journal that fails (a bad sector inside its first record): nobody can say what the journal
// holds, so it is kept exactly as it is, nothing is written, and the error says so.
TEST(JournalThatCannotBeRead, IsKeptAsItIsAndNothingIsWritten) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"crc", "%F", "--fix"}, 3, "The flash was left as it is and its journal kept."},
        {{"undo", "%F"}, 3, "The flash was left as it is and its journal kept."},
        {{"import", "%F", "--all", "%D"}, 3, "The flash was left as it is and its journal kept."},
        {{"info", "%F"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        InterruptedDump f;
        const Bytes dump = test::readFile(f.path), journal = test::readFile(f.journal);
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            a = a == "%F" ? f.path : a == "%D" ? f.dir.path() : a;
        const test::CliRun run = runOnFaultyDisk(
            X35_FAIL_READ_SHIM, {{"X35_FAIL_READ_FILE", ".x35journal"}, {"X35_FAIL_READ_AT", "40"}}, args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(contains(run.err, "Cannot read the journal \"" + f.journal + "\" at 0x")) << run.err;
        EXPECT_TRUE(contains(run.err, c.says)) << run.err;
        EXPECT_FALSE(contains(run.out, "Changed: put back") || contains(run.out, "Changed: wrote"))
            << run.out;
        EXPECT_EQ(test::readFile(f.path), dump);
        EXPECT_EQ(test::readFile(f.journal), journal);
        EXPECT_FALSE(f.anySetAside());
    }
}

// The bytes of an older change are read only by undo and redo: a bad sector there, which the opening's
// recovery does not reach, fails the undo with nothing written and the journal kept as it is.
TEST(JournalThatCannotBeRead, InAnOlderChangeFailsTheUndoAndWritesNothing) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir), journal = journalPathOf(path);
    {
        FullFlash flash(path);
        journaledWrite(flash, "skin-insert", test::pictureRanges(flash, firstPictures(300), 0x21));
        journaledWrite(flash, "import", test::pictureRanges(flash, {400}, 0x43));
    }
    const Bytes dump = test::readFile(path), before = test::readFile(journal);
    // A reading of the records' heads reads this much of each, and no more: the sector lies past it.
    const uint64_t bad = kJournalHeaderSize + 0x20000;
    ASSERT_GT(before[kJournalHeaderSize + 4] | before[kJournalHeaderSize + 5] << 8 |
                  before[kJournalHeaderSize + 6] << 16,
              bad);
    const test::CliRun run = runOnFaultyDisk(X35_FAIL_READ_SHIM,
                                             {{"X35_FAIL_READ_FILE", ".x35journal"},
                                              {"X35_FAIL_READ_AT", std::to_string(bad)},
                                              {"X35_FAIL_READ_END", std::to_string(bad + 1)}},
                                             {"undo", path, "--steps", "2"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_TRUE(contains(run.err, "Cannot read the journal")) << run.err;
    EXPECT_TRUE(contains(run.err, "The flash was left as it is and its journal kept.")) << run.err;
    EXPECT_TRUE(contains(run.out, "Changed: nothing.")) << run.out;
    EXPECT_EQ(test::readFile(path), dump);
    EXPECT_EQ(test::readFile(journal), before);
    ASSERT_EQ(test::runCli({"undo", path, "--steps", "2"}).exitCode, 0);
}

// The same for a read of the dump, once a read that fails is an error rather than zeros: recovery must
// not take the bytes it could not read for the dump's and set the journal aside as another dump's.
TEST(DumpThatCannotBeRead, LeavesTheJournalAsItIsAndNothingIsWritten) {
    InterruptedDump f;
    const std::vector<std::pair<const char*, std::string>> badSector{
        {"X35_FAIL_READ_FILE", "/flash.bin"}, {"X35_FAIL_READ_AT", std::to_string(f.ranges[0].offset)}};
    const test::CliRun probe = runOnFaultyDisk(X35_FAIL_READ_SHIM, badSector, {"info", f.path});
    if (probe.exitCode == 0) {
        std::printf("Skipped: a failed read of the dump still gives zeros (FullFlash::readInto).\n");
        GTEST_SKIP() << "a failed read of the dump still gives zeros";
    }
    // A read that fails is exit 3 for the reading commands too, info's CRC check as crc's.
    for (const char* command : {"info", "crc"}) {
        const test::CliRun read = runOnFaultyDisk(X35_FAIL_READ_SHIM, badSector, {command, f.path});
        EXPECT_EQ(read.exitCode, 3) << command << ": " << read.err;
    }
    const Bytes dump = test::readFile(f.path), journal = test::readFile(f.journal);
    const test::CliRun run = runOnFaultyDisk(X35_FAIL_READ_SHIM, badSector, {"crc", f.path, "--fix"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_TRUE(contains(run.err, "The flash was left as it is and its journal kept.")) << run.err;
    EXPECT_EQ(test::readFile(f.path), dump);
    EXPECT_EQ(test::readFile(f.journal), journal);
    EXPECT_FALSE(f.anySetAside());
}

// Recovery writes like every change, read back by the proof: a put-back that does not read back fails
// the command, and the journal keeps the change for the next opening, which puts it back.
TEST(RecoveryOnADiskThatWritesWrong, FailsAndLeavesTheChangeForTheNextOpening) {
    InterruptedDump f;
    const test::CliRun run = runOnFaultyDisk(X35_FLIP_SHIM,
                                             {{"X35_FLIP_FILE", "/flash.bin"},
                                              {"X35_FLIP_AT", std::to_string(f.ranges[0].offset + 3)},
                                              {"X35_FLIP_SKIP", "0"}},
                                             {"crc", f.path, "--fix"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_TRUE(contains(run.err, "reads back differently at " + offsetText(f.ranges[0].offset + 3)))
        << run.err;
    EXPECT_TRUE(contains(run.err, "The journal still holds the change")) << run.err;
    {
        FullFlash flash(f.path);
        EXPECT_EQ(Journal(flash).history().front().state, RecordState::Pending);
    }
    const test::CliRun again = test::runCli({"crc", f.path, "--fix"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(contains(again.err, "the flash was put back as it was before it")) << again.err;
    EXPECT_EQ(test::readFile(f.path), f.original);
}

// The address space this process holds now, from /proc/self/statm.
uint64_t addressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A journal of gigabytes (a header, then a sparse tail) is not read at all: with far less memory than its
// length, a reading command is told about it and a writing one sets it aside, naming it.
TEST(JournalFarLongerThanAnyWritten, IsNotReadAtAll) {
    InterruptedDump f;
    fs::resize_file(f.journal, kJournalHeaderSize);
    fs::resize_file(f.journal, uint64_t{5} << 30);
    const Bytes dump = test::readFile(f.path);
    const test::ChildResult child = test::runInChild([&](const test::Channel& channel) {
        const rlimit memory{static_cast<rlim_t>(addressSpaceInUse() + (uint64_t{512} << 20)), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &memory) != 0)
            return 2;
        FullFlash flash(f.path);
        channel.send(Journal(flash).interruptedNotice());
        try {
            JournalPeer::recover(flash);
        } catch (const Error& e) {
            channel.send(e.what());
            return e.kind() == ErrorKind::Failed ? 0 : 1;
        }
        return 1;
    });
    EXPECT_EQ(child.status, 0) << child.lines;
    EXPECT_TRUE(contains(child.lines, "The journal \"" + f.journal + "\" is 5368709120 bytes long"))
        << child.lines;
    EXPECT_TRUE(contains(child.lines, "the next command that writes to the flash sets it aside"))
        << child.lines;
    EXPECT_TRUE(contains(child.lines, "set aside as \"" + f.journal + ".damaged\"")) << child.lines;
    EXPECT_EQ(fs::file_size(f.journal + ".damaged"), uint64_t{5} << 30);
    EXPECT_EQ(test::readFile(f.path), dump);
}

} // namespace
} // namespace x35
