// The proof after every write, against a disk that writes where it should not: one byte flipped beside
// a range or inside one after the sync. The command fails naming the place, and with the journal the
// dump is rolled back.

#include "base/error.h"
#include "base/hex_text.h"
#include "flash/commit_guard.h"
#include "flash/picture_table.h"
#include "pictures/packed_codec.h"
#include "pictures/picture_commands.h"
#include "skins/skin_commands.h"
#include "skins/skin_file.h"
#include "tests/reliability/fault_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace x35 {
namespace {

using test::contains;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

void flipByte(const std::string& path, uint64_t at) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t b = 0;
    ASSERT_EQ(::pread(fd, &b, 1, static_cast<off_t>(at)), 1);
    b ^= 0x10;
    ASSERT_EQ(::pwrite(fd, &b, 1, static_cast<off_t>(at)), 1);
    ::close(fd);
}

enum class Where { Beside, Inside };

// The disk: once the commit has synced, it flips one byte, just past a range that no other range
// touches, or three bytes into the first range, and then lets the guard read back.
struct FlippingDisk : CommitObserver {
    CommitGuard& guard;
    Where where;
    WritePlan plan;
    uint64_t flipped = 0;
    FlippingDisk(CommitGuard& g, Where w) : guard(g), where(w) {}

    void beforeFirstWrite(FullFlash& flash, const WritePlan& p) override {
        plan = p;
        guard.beforeFirstWrite(flash, p);
    }
    void afterSync(FullFlash& flash, const WritePlan& p) override {
        flipped = where == Where::Inside ? p.ranges.front().offset + 3 : besideAll(p);
        flipByte(flash.path(), flipped);
        guard.afterSync(flash, p);
    }
    std::string afterFailure(FullFlash& flash, const WritePlan& p) override {
        return guard.afterFailure(flash, p);
    }
    static uint64_t besideAll(const WritePlan& p) {
        for (const WriteRange& r : p.ranges) {
            bool covered = false;
            for (const WriteRange& o : p.ranges)
                covered = covered || (o.offset <= r.end() && r.end() < o.end());
            if (!covered)
                return r.end();
        }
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

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class WriteProofFault : public testing::TestWithParam<Case> {};

void runCommand(Command command, const std::string& path, const std::string& skin, CommitSettings settings) {
    FullFlash flash(path);
    const PictureTable table = ReadPictureTable(flash);
    if (command == Command::Import) {
        const PictureEntry& e = table.at(4);
        Bytes packed = flash.read(e.FileOffset(), e.PackedSize());
        for (uint8_t& b : packed)
            b = static_cast<uint8_t>(~b);
        const Picture source = DecodePicture(packed, static_cast<uint8_t>(e.PaddedWidth()), e.Height);
        ImportPicture(flash, &e, source, static_cast<int>(e.PaddedWidth()), e.Height, true, settings);
        return;
    }
    InsertSkin(flash, table, ReadSkinHeader(skin), skin, true, {}, false, settings);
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

    CommitGuard guard(test::caseName(testing::TestParamInfo<Case>(c, 0)), {.journal = c.journal});
    FlippingDisk disk(guard, c.where);
    CommitSettings settings;
    settings.crcAfterRefusal = false;
    settings.observer = &disk;
    std::string message;
    try {
        runCommand(c.command, path, skin, settings);
        ADD_FAILURE() << "the flipped byte went unnoticed";
    } catch (const Error& e) {
        message = e.what();
        EXPECT_EQ(e.kind(), ErrorKind::Failed);
    }
    ASSERT_FALSE(disk.plan.empty());
    if (c.where == Where::Inside) {
        EXPECT_TRUE(contains(message, "reads back differently at " + offsetText(disk.flipped))) << message;
    } else {
        EXPECT_TRUE(contains(message, "the dump changed outside what was written: 0x")) << message;
        const size_t at = message.find("written: ");
        unsigned long long from = 0, to = 0;
        ASSERT_EQ(std::sscanf(message.c_str() + at, "written: %llx to %llx", &from, &to), 2) << message;
        EXPECT_LE(from, disk.flipped) << message;
        EXPECT_GE(to, disk.flipped) << message;
    }

    Bytes after = before;
    for (const WriteRange& r : disk.plan.ranges)
        std::copy(r.bytes.begin(), r.bytes.end(), after.begin() + static_cast<std::ptrdiff_t>(r.offset));
    const Bytes now = test::readFile(path);
    // What the disk did itself stays; what the command wrote is rolled back with the journal only.
    const Bytes& expected = c.journal ? before : after;
    const std::vector<uint64_t> differing = test::differingOffsets(now, expected);
    if (c.journal && c.where == Where::Inside) {
        EXPECT_TRUE(differing.empty()) << differing.size() << " bytes differ from the dump before";
        EXPECT_TRUE(contains(message, "rolled back from the journal: the flash is as it was before it"))
            << message;
    } else {
        ASSERT_EQ(differing.size(), 1u);
        EXPECT_EQ(differing.front(), disk.flipped);
    }
    if (c.journal && c.where == Where::Beside) {
        EXPECT_TRUE(contains(message, "put back from the journal")) << message;
    }
    if (!c.journal) {
        EXPECT_FALSE(contains(message, "journal")) << message;
    }
    if (c.journal) {
        FullFlash flash(path);
        const std::vector<JournalChange> history = Journal(flash).history();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.front().state, RecordState::RolledBack);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flips, WriteProofFault,
    testing::Values(Case{"import beside, journaled", Command::Import, Where::Beside, true},
                    Case{"import inside, journaled", Command::Import, Where::Inside, true},
                    Case{"import inside, no journal", Command::Import, Where::Inside, false},
                    Case{"import beside, no journal", Command::Import, Where::Beside, false},
                    Case{"skin-insert inside, journaled", Command::SkinInsert, Where::Inside, true},
                    Case{"skin-insert beside, journaled", Command::SkinInsert, Where::Beside, true}),
    test::caseName<Case>);

TEST(WriteProof, ACleanCommitPassesAndIsCommitted) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    CommitGuard guard("import");
    CommitSettings settings;
    settings.observer = &guard;
    runCommand(Command::Import, path, {}, settings);
    FullFlash flash(path);
    const std::vector<JournalChange> history = Journal(flash).history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().state, RecordState::Committed);
    EXPECT_EQ(history.front().command, "import");
}

TEST(CommitGuard, AWriteThatFailsPartWayIsPutBackFromTheJournal) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const Bytes before = test::readFile(path);
    FullFlash flash(path);
    const PictureTable table = ReadPictureTable(flash);
    WritePlan plan;
    for (size_t k = 0; k < 3; ++k)
        plan.add(table.at(k).FileOffset(), Bytes(table.at(k).PackedSize(), 0xEE), pictureName(k));
    CommitGuard guard("skin-insert");
    guard.beforeFirstWrite(flash, plan);
    flash.write(plan.ranges[0].offset, plan.ranges[0].bytes); // then the disk failed
    const std::string note = guard.afterFailure(flash, plan);
    EXPECT_TRUE(contains(note, "rolled back from the journal")) << note;
    EXPECT_EQ(test::readFile(path), before);
}

} // namespace
} // namespace x35
