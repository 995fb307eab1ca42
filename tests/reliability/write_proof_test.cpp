// The proof after every write, against a disk that writes where it should not: one byte flipped beside
// a range or inside one after the sync. The command fails naming the place, and with the journal the
// dump is rolled back.

#include "base/error.h"
#include "change/commit.h"
#include "change/flash_pen.h"
#include "base/hex_text.h"
#include "change/write_session.h"
#include "flash/picture_table.h"
#include "pictures/packed_codec.h"
#include "pictures/picture_commands.h"
#include "skins/skin_commands.h"
#include "skins/skin_file.h"
#include "tests/reliability/fault_support.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <optional>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace x35 {
namespace {

using test::contains;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// Goes through a descriptor of its own, behind the session's back. An ASSERT here leaves only this
// function, not the test that called it; an offset at or past the end of the file fails at the
// pread.
void flipByte(const std::string& path, uint64_t at) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t b = 0;
    ASSERT_EQ(::pread(fd, &b, 1, static_cast<off_t>(at)), 1);
    // One bit is turned over, so the byte differs whatever it was: 0xEE becomes 0xFE.
    b ^= 0x10;
    ASSERT_EQ(::pwrite(fd, &b, 1, static_cast<off_t>(at)), 1);
    ::close(fd);
}

// Beside tries the check of what lies outside the plan, Inside the reading back of the planned
// ranges.
enum class Where { Beside, Inside };

// The disk: once the commit has synced, it flips one byte, just past a range that no other range
// touches, or three bytes into the first range, and then lets the session read back.
struct FlippingDisk : CommitObserver {
    // The session's own observer. Each call is passed on to it, so the journal works as it would
    // without the flipping.
    CommitObserver& guard;
    Where where;
    // A copy, for the test compares the file with it after the command has failed.
    WritePlan plan;
    uint64_t flipped = 0;
    FlippingDisk(CommitObserver& g, Where w) : guard(g), where(w) {}

    void beforeFirstWrite(FullFlash& flash, const WritePlan& p) override {
        plan = p;
        guard.beforeFirstWrite(flash, p);
    }
    // The flip comes before the guard's own afterSync, so whatever is read from there on meets the
    // changed byte.
    void afterSync(FullFlash& flash, const WritePlan& p) override {
        // Inside needs a first range of at least four bytes: one that starts at 0x100 is flipped
        // at 0x103.
        flipped = where == Where::Inside ? p.ranges.front().offset + 3 : besideAll(p);
        flipByte(flash.path(), flipped);
        guard.afterSync(flash, p);
    }
    std::string afterFailure(FullFlash& flash, const WritePlan& p) override {
        return guard.afterFailure(flash, p);
    }
    // Finds the end of a range that no other range covers, taking an end as the first byte past
    // its range. With 0x100 to 0x200 and 0x200 to 0x300, the end 0x200 lies in the second range
    // and is passed over; 0x300 is returned.
    static uint64_t besideAll(const WritePlan& p) {
        for (const WriteRange& r : p.ranges) {
            bool covered = false;
            for (const WriteRange& o : p.ranges)
                covered = covered || (o.offset <= r.end() && r.end() < o.end());
            if (!covered)
                return r.end();
        }
        // Reached only with an empty plan: the range that ends last is covered by no other.
        return 0;
    }
};

enum class Command { Import, SkinInsert };

struct Case {
    const char* name;
    Command command;
    Where where;
    bool journal;
};

// googletest finds this through the namespace of Case and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class WriteProofFault : public testing::TestWithParam<Case> {};

void runCommand(Command command, WriteSession& session, const std::string& skin, const ApplyHow& how) {
    const FullFlash& flash = session.flash();
    const PictureTable table = ReadPictureTable(flash);
    if (command == Command::Import) {
        const PictureEntry& e = table.at(4);
        Bytes packed = flash.read(e.FileOffset(), e.PackedSize());
        for (uint8_t& b : packed)
            b = static_cast<uint8_t>(~b);
        const Picture source = DecodePicture(packed, static_cast<uint8_t>(e.PaddedWidth()), e.Height);
        ImportPicture(session, source,
                      {.selected = &e,
                       .flashViewWidth = static_cast<int>(e.PaddedWidth()),
                       .flashViewHeight = e.Height},
                      how);
        return;
    }
    InsertSkin(session, table, {.header = ReadSkinHeader(skin), .skinPath = skin}, how);
}

TEST_P(WriteProofFault, TheCommandFailsNamingThePlaceAndTheJournalRollsTheDumpBack) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const std::string skin = dir.file("other.skn");
    {
        // A skin whose pictures all differ from the dump's.
        const FullFlash other(test::makeInvertedDemoFlash(dir, "other.bin"));
        ExportSkin(other, ReadPictureTable(other), skin, {});
    }
    const Bytes before = test::readFile(path);

    std::string message;
    std::string leftWritten;
    FlippingDisk* flipping = nullptr;
    WritePlan planned;
    uint64_t flipped = 0;
    try {
        WriteSession session(path, {.journal = c.journal});
        std::optional<FlippingDisk> disk;
        FlashPen::layAroundCommits(session, [&](CommitObserver& guard) -> CommitObserver& {
            disk.emplace(guard, c.where);
            flipping = &*disk;
            return *disk;
        });
        try {
            runCommand(c.command, session, skin, {test::caseName(testing::TestParamInfo<Case>(c, 0))});
        } catch (...) {
            planned = disk->plan;
            flipped = disk->flipped;
            leftWritten = session.leftWritten();
            throw;
        }
        ADD_FAILURE() << "the flipped byte went unnoticed";
    } catch (const Error& e) {
        message = e.what();
        EXPECT_EQ(e.kind(), ErrorKind::Failed);
    }
    ASSERT_NE(flipping, nullptr);
    ASSERT_FALSE(planned.empty());
    if (c.where == Where::Inside) {
        EXPECT_TRUE(contains(message, "reads back differently at " + offsetText(flipped))) << message;
    } else {
        EXPECT_TRUE(contains(message, "the dump changed outside what was written: 0x")) << message;
        const size_t at = message.find("written: ");
        unsigned long long from = 0, to = 0;
        ASSERT_EQ(std::sscanf(message.c_str() + at, "written: %llx to %llx", &from, &to), 2) << message;
        EXPECT_LE(from, flipped) << message;
        EXPECT_GE(to, flipped) << message;
    }

    Bytes after = before;
    for (const WriteRange& r : planned.ranges)
        std::copy(r.bytes.begin(), r.bytes.end(), after.begin() + static_cast<std::ptrdiff_t>(r.offset));
    const Bytes now = test::readFile(path);
    // With a journal, what the command wrote is rolled back from it and what the disk changed beside it is
    // put back from the copy taken before the change; without one, both stay.
    const Bytes& expected = c.journal ? before : after;
    const std::vector<uint64_t> differing = test::differingOffsets(now, expected);
    if (c.journal) {
        EXPECT_TRUE(differing.empty()) << differing.size() << " bytes differ from the dump before";
        EXPECT_TRUE(contains(message, "the flash is as it was before it")) << message;
    } else {
        ASSERT_EQ(differing.size(), 1u);
        EXPECT_EQ(differing.front(), flipped);
    }
    if (c.journal && c.where == Where::Beside) {
        EXPECT_TRUE(contains(message, "were put back as they were")) << message;
    }
    // Without a journal nothing is taken back, and the error and the guard say what stays written.
    if (!c.journal) {
        EXPECT_FALSE(contains(message, "from the journal")) << message;
        EXPECT_TRUE(contains(message, "), since there is no journal to take them back.")) << message;
        EXPECT_TRUE(contains(message, "The bytes written stay in the dump (" +
                                          leftWritten.substr(0, leftWritten.find(", which stay"))))
            << message;
        EXPECT_TRUE(contains(leftWritten, " bytes) and the CRC, which stay in the dump")) << leftWritten;
    } else {
        EXPECT_EQ(leftWritten, "");
    }
    if (c.journal) {
        WriteSession session(path);
        const std::vector<JournalChange> history = session.history();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.front().state, RecordState::RolledBack);
    }
}

// Without a journal only the import is run here; the skin insert without one is among the command
// line cases below.
INSTANTIATE_TEST_SUITE_P(
    Flips, WriteProofFault,
    testing::Values(Case{"import beside, journaled", Command::Import, Where::Beside, true},
                    Case{"import inside, journaled", Command::Import, Where::Inside, true},
                    Case{"import inside, no journal", Command::Import, Where::Inside, false},
                    Case{"import beside, no journal", Command::Import, Where::Beside, false},
                    Case{"skin-insert inside, journaled", Command::SkinInsert, Where::Inside, true},
                    Case{"skin-insert beside, journaled", Command::SkinInsert, Where::Beside, true}),
    test::caseName<Case>);

// The command line under the same disk, preloaded into it: what stays written is said in the Changed: line,
// and a run of undos that fails part-way says which changes stay undone.
TEST(WriteProofCli, AFailedProofSaysWhatStaysWrittenAndWhatStaysUndone) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const std::string skin = dir.file("other.skn");
    {
        const FullFlash other(test::makeInvertedDemoFlash(dir, "other.bin"));
        ExportSkin(other, ReadPictureTable(other), skin, {});
    }
    for (const char* k : {"2", "5"}) {
        const test::CliRun exported = test::runCli({"export", path, k, dir.file(std::string(k) + ".bmp")});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
    }
    const Bytes original = test::readFile(path);
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> before; // commands run first, without the flipping disk
        std::vector<std::string> args;
        const char* flipAt;
        const char* skip;
        const char* out; // empty: no Changed: line
        const char* err;
        bool asBefore = false;         // the dump ends byte for byte as it was before the command
        std::vector<std::string> next = {}; // a command that must then succeed: the journal says what the dump holds
    } cases[] = {
        {"skin-insert, no journal",
         {},
         {"skin-insert", path, skin, "--no-journal"},
         "0x100",
         "0",
         "Changed: wrote 508 pictures (",
         "stay in the dump (508 pictures ("},
        {"import, no journal",
         {},
         {"import", path, "1", dir.file("5.bmp"), "--invert", "--no-journal"},
         "0x100",
         "0",
         "Changed: wrote 1 picture (1040 bytes) and the CRC, which stay in the dump; not",
         "since there is no journal to take them back"},
        {"skin-insert, journaled",
         {},
         {"skin-insert", path, skin},
         "0x100",
         "0",
         "",
         "the bytes changed outside it at 0x100 (1 byte) were put back as they were: the flash is as it was "
         "before it"},
        {"undo whose sync fails",
         {{"import", path, "2", dir.file("2.bmp"), "--invert"}},
         {"undo", path},
         "eio",
         "0",
         "Changed: nothing.",
         "Input/output error The undo of change 2 was taken back: the flash is as it was before it.",
         true,
         {"undo", path}},
        // A byte written beside the step's plan is put back from the session's copy as for every change, and
        // the step's record says again what the dump holds: the next step finds it so.
        {"undo with a byte written beside it",
         {{"import", path, "2", dir.file("2.bmp"), "--invert"}},
         {"undo", path},
         "0x100",
         "0",
         "Changed: nothing.",
         "The undo of change 2 was taken back, and the bytes changed outside it at 0x100 (1 byte) were put "
         "back as they were: the flash is as it was before it.",
         true,
         {"undo", path}},
        {"redo with a byte written beside it",
         {{"import", path, "2", dir.file("2.bmp"), "--invert"}, {"undo", path}},
         {"redo", path},
         "0x100",
         "0",
         "Changed: nothing.",
         "The redo of change 2 was taken back, and the bytes changed outside it at 0x100 (1 byte) were put "
         "back as they were: the flash is as it was before it.",
         true,
         {"redo", path}},
        {"redo of two, the second fails",
         {{"import", path, "2", dir.file("2.bmp"), "--invert"}, {"undo", path, "--steps", "2"}},
         {"redo", path, "--steps", "2"},
         "0x100",
         "1",
         "Changed: redid change 1 (import, ",
         "The redo of change 2 was taken back, and the bytes changed outside it at 0x100 (1 byte) were put "
         "back as they were: the flash is as it was before it. Change 1 stays redone.",
         false,
         {"redo", path}},
        {"undo of two, the second fails",
         {{"import", path, "2", dir.file("2.bmp"), "--invert"}},
         {"undo", path, "--steps", "2"},
         "0xA0005",
         "1",
         "Changed: undid change 2 (import, ",
         "The undo of change 1 was taken back: the flash is as it was before it. Change 2 stays undone."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(path, original);
        std::filesystem::remove(journalPathOf(path));
        if (!c.before.empty()) {
            // Change 1 is picture 1, change 2 is picture 2.
            ASSERT_EQ(test::runCli({"import", path, "1", dir.file("5.bmp"), "--invert"}).exitCode, 0);
            for (const std::vector<std::string>& command : c.before)
                ASSERT_EQ(test::runCli(command).exitCode, 0);
        }
        const Bytes beforeRun = test::readFile(path);
        const test::CliRun run = test::runCliPreloaded(
            X35_FLIP_SHIM,
            {{"X35_FLIP_FILE", "/" + std::filesystem::path(path).filename().string()},
             {"X35_FLIP_AT", c.flipAt},
             {"X35_FLIP_SKIP", c.skip}},
            c.args);
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_TRUE(contains(run.err, c.err)) << run.err;
        if (*c.out)
            EXPECT_TRUE(contains(run.out, c.out)) << run.out;
        else
            EXPECT_FALSE(contains(run.out, "Changed: wrote")) << run.out;
        // A byte changed beside the plan is put back from the copy taken before the change, not only the
        // planned ranges from the journal.
        if (c.before.empty() && !contains(c.args.back(), "--no-journal")) {
            EXPECT_EQ(test::readFile(path), original);
        }
        if (c.asBefore) {
            EXPECT_TRUE(test::readFile(path) == beforeRun) << "the dump is not as it was before the command";
        }
        if (!c.next.empty()) {
            const test::CliRun next = test::runCli(c.next);
            EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
        }
    }
    const test::CliRun history = test::runCli({"history", path});
    EXPECT_TRUE(contains(history.out, "2_wbmp        8  undone")) << history.out;
}

TEST(WriteProof, ACleanCommitPassesAndIsCommitted) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    {
        WriteSession session(path);
        runCommand(Command::Import, session, {}, ApplyHow{"import"});
    }
    WriteSession session(path);
    const std::vector<JournalChange> history = session.history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().state, RecordState::Committed);
    EXPECT_EQ(history.front().command, "import");
}

TEST(WriteSession, AWriteThatFailsPartWayIsPutBackFromTheJournal) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const Bytes before = test::readFile(path);
    WriteSession session(path);
    const FullFlash& flash = session.flash();
    const PictureTable table = ReadPictureTable(flash);
    WritePlan plan;
    for (size_t k = 0; k < 3; ++k)
        plan.add(table.at(k).FileOffset(), Bytes(table.at(k).PackedSize(), 0xEE), pictureName(k));
    // The disk takes the first range and then fails.
    struct FailingDisk final : CommitObserver {
        CommitObserver& guard;
        explicit FailingDisk(CommitObserver& g) : guard(g) {}
        void beforeFirstWrite(FullFlash& f, const WritePlan& p) override {
            guard.beforeFirstWrite(f, p);
            FlashPen::write(f, p.ranges[0].offset, p.ranges[0].bytes);
            throw Error(guard.afterFailure(f, p), ErrorKind::Failed);
        }
        void afterSync(FullFlash&, const WritePlan&) override {}
    };
    std::optional<FailingDisk> disk;
    FlashPen::layAroundCommits(session,
                               [&](CommitObserver& guard) -> CommitObserver& { return disk.emplace(guard); });
    std::string note;
    try {
        CommandOutcome outcome;
        session.apply({plan, CrcRule::Off}, outcome, {"skin-insert"});
    } catch (const Error& e) {
        note = e.what();
    }
    EXPECT_TRUE(contains(note, "rolled back from the journal")) << note;
    EXPECT_EQ(test::readFile(path), before);
}

} // namespace
} // namespace x35
