// The journal under real faults: a process killed at every step of a journaled commit and at varied
// moments of commits and undos, after which recovery leaves the dump as it was before or after, never
// mixed; and a journal on a full disk, which refuses the change with the dump unchanged.

#include "flash/error.h"
#include "flash/full_flash.h"
#include "flash/journal.h"
#include "flash/picture_table.h"
#include "tests/reliability/fault_support.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <numeric>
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
int stateAfterRecovery(const std::string& path, const std::vector<Bytes>& states,
                       RecoveryOutcome::Kind* kind) {
    FullFlash flash(path);
    const RecoveryOutcome out = Journal(flash).recover();
    if (kind)
        *kind = out.kind;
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
            JournaledCommit commit = Journal(flash).begin("skin-insert", ranges);
            reached();
            for (const JournalRange& r : ranges) {
                flash.write(r.offset, r.bytes);
                reached();
            }
            flash.sync();
            reached();
            commit.markCommitted();
            return 0;
        });
        const int status = child.wait();
        EXPECT_EQ(status, kill + 1 < steps ? 128 + SIGKILL : 0);

        RecoveryOutcome::Kind kind{};
        const int state = stateAfterRecovery(path, {before, after}, &kind);
        const bool allWritten = kill >= ranges.size() + 1;
        EXPECT_EQ(state, allWritten ? 1 : 0) << "recovery " << static_cast<int>(kind);
        if (kill > 1 && !allWritten) {
            EXPECT_EQ(kind, RecoveryOutcome::Kind::PutBack);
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
            const StepOutcome redo = Journal(flash).redo(static_cast<size_t>(state));
            EXPECT_FALSE(redo.refused) << redo.reason;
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
        const StepOutcome out = Journal(flash).undo(2);
        if (out.refused)
            throw Error(out.reason);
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
    WriteDemoFlash(path, {}, true);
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
            Journal(flash).begin("skin-insert", test::pictureRanges(flash, firstPictures(40), 0x20));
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

} // namespace
} // namespace x35
