#include "base/error.h"
#include "change/commit.h"
#include "change/flash_pen.h"
#include "change/write_session.h"
#include "flash/crc_pass.h"
#include "change/journal.h"
#include "flash/picture_table.h"
#include "change/write_plan.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

// What a journal or a proof would see at the seam: the file before the first write and after the sync.
struct RecordingObserver : CommitObserver {
    std::function<void()> onBefore;
    Bytes before, after;
    int calls = 0;
    void beforeFirstWrite(FullFlash& flash, const WritePlan&) override {
        ++calls;
        before = test::readFile(flash.path());
        if (onBefore)
            onBefore();
    }
    void afterSync(FullFlash& flash, const WritePlan&) override {
        ++calls;
        after = test::readFile(flash.path());
    }
};

struct Demo {
    TempDir dir;
    std::string path = test::makeDemoFlash(dir);
    FullFlash flash{path};
    PictureEntry entry = ReadPictureTable(flash).at(0);
};

TEST(WritePlan, ThePlannedCrcIsTheOneTheDumpHasAfterTheCommit) {
    Demo d;
    WritePlan plan;
    plan.add(d.entry.FileOffset(), Bytes(d.entry.PackedSize(), 0x5A), "1_wbmp");
    const CheckedPlan checked = checkPlan(d.flash, plan, CrcRule::Auto);
    ASSERT_EQ(checked.crc.state, CrcStep::State::Ran);
    ASSERT_TRUE(checked.crc.result->wrote);
    ASSERT_EQ(checked.plan.ranges.size(), 2u); // the picture, then the CRC pair
    EXPECT_EQ(checked.plan.ranges.back().offset, kStoredCrcOffset);

    RecordingObserver observer;
    commitPlan(d.flash, checked, observer);
    EXPECT_EQ(observer.calls, 2);
    EXPECT_EQ(ReadStoredCrc(d.flash), checked.crc.result->computed);
    EXPECT_TRUE(CheckCrc(d.flash).matches);
    ASSERT_EQ(observer.before.size(), observer.after.size());
    for (uint64_t at = 0; at < observer.after.size(); ++at) {
        if (observer.before[at] == observer.after[at])
            continue;
        const bool inPicture = at >= d.entry.FileOffset() && at < d.entry.FileOffset() + d.entry.PackedSize();
        const bool inPair = at >= kStoredCrcOffset && at < kStoredCrcOffset + 4;
        EXPECT_TRUE(inPicture || inPair) << at;
    }
}

TEST(WritePlan, OverlappingRangesGoOutAsOneRunAndTheLaterOneWins) {
    Demo d;
    const uint64_t at = d.entry.FileOffset();
    WritePlan plan;
    plan.add(at, Bytes(8, 0x11), "a");
    plan.add(at + 8, Bytes(8, 0x22), "b"); // adjacent
    plan.add(at + 4, Bytes(8, 0x33), "c"); // over both
    test::Unobserved none;
    commitPlan(d.flash, checkPlan(d.flash, plan, CrcRule::Off), none);
    Bytes expected(16, 0x11);
    std::fill(expected.begin() + 8, expected.end(), 0x22);
    std::fill(expected.begin() + 4, expected.begin() + 12, 0x33);
    EXPECT_EQ(d.flash.read(at, 16), expected);
}

// A range inside an earlier one goes out in the same run: the dump holds the outer range with the inner one
// laid over it, the proof agrees, and the journal's undo brings back the bytes from before both.
TEST(WritePlan, ARangeNestedInAnEarlierOneIsLaidOverItAndUndoneExactly) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    WriteSession session(path);
    const FullFlash& flash = session.flash();
    const uint64_t at = ReadPictureTable(flash).at(0).FileOffset();
    const Bytes before = test::readFile(path);
    const Bytes now = flash.read(at, 16);
    Bytes outer(16), inner(4);
    for (size_t i = 0; i < outer.size(); ++i)
        outer[i] = static_cast<uint8_t>(~now[i]);
    for (size_t i = 0; i < inner.size(); ++i)
        inner[i] = static_cast<uint8_t>(now[4 + i] ^ 0x0F);
    WritePlan plan;
    // Both belong to the first picture; the journal keeps them as one range starting where it starts.
    plan.add(at, outer, pictureName(0));
    plan.add(at + 4, inner, pictureName(0));
    ASSERT_NO_THROW(
        [&] {
            CommandOutcome outcome;
            session.apply({plan, CrcRule::Off}, outcome, {"import"});
        }())
        << "the proof failed";
    Bytes expected = outer;
    std::copy(inner.begin(), inner.end(), expected.begin() + 4);
    EXPECT_EQ(flash.read(at, 16), expected);
    Bytes after = before;
    std::copy(expected.begin(), expected.end(), after.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_EQ(test::readFile(path), after) << "a byte outside the ranges changed";

    const CommandOutcome undone = session.undo(1);
    ASSERT_FALSE(undone.refused() || undone.failed()) << undone.reason();
    EXPECT_EQ(test::readFile(path), before);
    const CommandOutcome redone = session.redo(1);
    ASSERT_FALSE(redone.refused() || redone.failed()) << redone.reason();
    EXPECT_EQ(test::readFile(path), after);
}

// Bytes the dump holds already are no change, however the plan puts them; one byte that differs, even
// one that a later range lays over an equal one, makes the whole plan a change.
TEST(WritePlan, APlanThatChangesNoByteIsNoChangeAndCallsNoObserver) {
    Demo d;
    const uint64_t at = d.entry.FileOffset();
    const Bytes now = d.flash.read(at, 16);
    const struct {
        const char* name;
        std::function<void(WritePlan&)> ranges;
        bool changes;
    } cases[] = {
        {"empty", [](WritePlan&) {}, false},
        {"the bytes there", [&](WritePlan& p) { p.add(at, now, "1_wbmp"); }, false},
        {"overlapping, all as they are",
         [&](WritePlan& p) {
             p.add(at, Bytes(now.begin(), now.begin() + 12), "a");
             p.add(at + 4, Bytes(now.begin() + 4, now.end()), "b");
         },
         false},
        {"a later range changes one byte",
         [&](WritePlan& p) {
             p.add(at, now, "a");
             p.add(at + 3, Bytes{static_cast<uint8_t>(~now[3])}, "b");
         },
         true},
        {"a later range puts one byte back",
         [&](WritePlan& p) {
             p.add(at, Bytes(16, static_cast<uint8_t>(~now[0])), "a");
             p.add(at, now, "b");
         },
         false},
    };
    for (const auto& c : cases) {
        WritePlan plan;
        c.ranges(plan);
        RecordingObserver observer;
        const bool wrote = commitPlan(d.flash, checkPlan(d.flash, plan, CrcRule::Off), observer).any();
        EXPECT_EQ(wrote, c.changes) << c.name;
        EXPECT_EQ(observer.calls, c.changes ? 2 : 0) << c.name;
        FlashPen::write(d.flash, at, now);
    }
}

// A range the dump holds already, where the ranges before it leave the dump, is left out of the commit:
// neither written nor seen by the observer (a journal would record it as changed, and a command would
// report it as written when only the CRC pair was stale).
TEST(WritePlan, OnlyTheRangesThatChangeTheDumpAreWrittenAndSeen) {
    struct SeeingObserver : CommitObserver {
        std::vector<std::string> seen;
        void beforeFirstWrite(FullFlash&, const WritePlan& plan) override {
            for (const WriteRange& r : plan.ranges)
                seen.push_back(r.picture);
        }
        void afterSync(FullFlash&, const WritePlan&) override {}
    };
    Demo d;
    const uint64_t at = d.entry.FileOffset();
    const Bytes now = d.flash.read(at, 16);
    Bytes changed = now;
    changed[0] = static_cast<uint8_t>(~changed[0]);
    WritePlan plan;
    plan.add(at, now, "as it is");
    plan.add(at, changed, "changed");
    plan.add(at, changed, "as the one before left it");
    plan.add(at + 16, Bytes{static_cast<uint8_t>(~d.flash.read(at + 16, 1)[0])}, "changed too");
    SeeingObserver observer;
    const CommitResult result = commitPlan(d.flash, checkPlan(d.flash, plan, CrcRule::Off), observer);
    EXPECT_EQ(result.written, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(observer.seen, (std::vector<std::string>{"changed", "changed too"}));
    EXPECT_EQ(d.flash.read(at, 16), changed);
}

TEST(WritePlan, ACheckThatFailsOrAnObserverThatThrowsFirstWritesNothing) {
    Demo d;
    const Bytes original = test::readFile(d.path);
    const struct {
        const char* name;
        std::function<WritePlan()> plan;
        ErrorKind kind;
        const char* says;
    } cases[] = {
        {"pastTheEnd",
         [] {
             WritePlan p;
             p.add(kDemoFlashSize - 2, Bytes(4, 0), "tail");
             return p;
         },
         ErrorKind::Unusable, "past the end of the file"},
        {"overTheCrcTable",
         [] {
             // An odd block start, as a picture laid over the table would leave it.
             WritePlan p;
             p.add(kCrcTableOffset, Bytes{0x01, 0, 0, 0, 0x10, 0, 0, 0}, "2_wbmp");
             return p;
         },
         ErrorKind::Unusable, "CRC block table is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            checkPlan(d.flash, c.plan(), CrcRule::Auto);
            ADD_FAILURE() << "the plan passed its check";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_EQ(test::readFile(d.path), original);
    }

    // A journal that cannot keep the old bytes stops the commit before its first write.
    WritePlan plan;
    plan.add(d.entry.FileOffset(), Bytes(d.entry.PackedSize(), 0x5A), "1_wbmp");
    const CheckedPlan checked = checkPlan(d.flash, plan, CrcRule::Auto);
    RecordingObserver observer;
    observer.onBefore = [] { throw std::runtime_error("the journal is full"); };
    EXPECT_THROW(commitPlan(d.flash, checked, observer), std::runtime_error);
    EXPECT_EQ(test::readFile(d.path), original);
}

TEST(WritePlan, TheCrcStepSaysWhyThePassDidNotRun) {
    TempDir dir;
    const struct {
        uint8_t version;
        CrcRule rule;
        CrcStep::Skip skip;
    } cases[] = {
        {0x24, CrcRule::Off, CrcStep::Skip::AutoCrcOff},
        {0x13, CrcRule::Auto, CrcStep::Skip::BelowAutoCrcVersion},
        {0x1A, CrcRule::Auto, CrcStep::Skip::NoCrc},
        {0x1A, CrcRule::Always, CrcStep::Skip::NoCrc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        FullFlash flash(
            test::makeDemoFlash(dir, "v" + std::to_string(c.version) + ".bin", PhoneModel::C3I, c.version));
        const CheckedPlan checked = checkPlan(flash, WritePlan{}, c.rule);
        EXPECT_EQ(checked.crc.state, CrcStep::State::Skipped);
        EXPECT_EQ(checked.crc.skip, c.skip);
        EXPECT_FALSE(checked.crc.why.empty());
        EXPECT_TRUE(checked.plan.empty());
    }
}

// A refusal leaves the stored CRC as it was; the outcome says whether that is stale, for a front end to
// word the way to correct it.
TEST(NoteStaleCrc, TellsAStaleStoredPairFromAMatchingOne) {
    Demo d;
    CommandOutcome refusal;
    refusal.stop(ErrorKind::Refused, "Refused.");
    noteStaleCrc(refusal, d.flash);
    EXPECT_FALSE(refusal.crcStale) << "the demo flash starts with its CRC correct";
    FlashPen::write(d.flash, kStoredCrcOffset, Bytes{0, 0, 0, 0});
    noteStaleCrc(refusal, d.flash);
    EXPECT_TRUE(refusal.crcStale);
    EXPECT_EQ(refusal.messages, std::vector<std::string>{"Refused."}) << "the core words no hint";
}

} // namespace
} // namespace x35
