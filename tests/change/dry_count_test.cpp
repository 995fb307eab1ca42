// What a dry run counts against: the count of a plan (planChange), which the commit then writes exactly,
// and the dump as the next recovery leaves it (Journal::forecastRecovery laid over a read-only flash),
// which recover() then makes exactly.
#include "base/error.h"
#include "change/commit.h"
#include "change/flash_pen.h"
#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "change/journal_place.h"
#include "change/write_plan.h"
#include "flash/crc_pass.h"
#include "flash/picture_table.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

struct CountCase {
    const char* name;
    // The plan, given the first two entries of the demo's table.
    std::function<WritePlan(const FullFlash&, const PictureEntry&, const PictureEntry&)> plan;
    CrcRule rule;
    size_t pictures;
    uint64_t bytes;
    bool crc;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes filled(const PictureEntry& e, uint8_t value) {
    return Bytes(e.PackedSize(), value);
}

WritePlan onePictureThatDiffers(const FullFlash&, const PictureEntry& a, const PictureEntry&) {
    WritePlan p;
    p.add(a.FileOffset(), filled(a, 0x5A), "1_wbmp");
    return p;
}

const CountCase kCounts[] = {
    {"aPictureThatDiffers", onePictureThatDiffers, CrcRule::Auto, 1, 1040, true},
    {"aPictureThatDiffersWithoutTheCrc", onePictureThatDiffers, CrcRule::Off, 1, 1040, false},
    {"aPictureAsTheDumpHoldsIt",
     [](const FullFlash& f, const PictureEntry& a, const PictureEntry&) {
         WritePlan p;
         p.add(a.FileOffset(), f.read(a.FileOffset(), a.PackedSize()), "1_wbmp");
         return p;
     },
     CrcRule::Auto, 0, 0, false},
    {"oneThatDiffersBesideOneThatDoesNot",
     [](const FullFlash& f, const PictureEntry& a, const PictureEntry& b) {
         WritePlan p;
         p.add(a.FileOffset(), f.read(a.FileOffset(), a.PackedSize()), "1_wbmp");
         p.add(b.FileOffset(), filled(b, 0x33), "2_wbmp");
         return p;
     },
     CrcRule::Auto, 1, 8, true},
    // The second range puts back what the first changed: together they change nothing.
    {"aRangeUndoneByTheNext",
     [](const FullFlash& f, const PictureEntry& a, const PictureEntry&) {
         WritePlan p;
         p.add(a.FileOffset(), filled(a, 0x5A), "1_wbmp");
         p.add(a.FileOffset(), f.read(a.FileOffset(), a.PackedSize()), "1_wbmp again");
         return p;
     },
     CrcRule::Off, 0, 0, false},
};

class PlanCount : public testing::TestWithParam<CountCase> {};

// The count is of the dump as it is; the commit then changes exactly the ranges counted, nothing else.
TEST_P(PlanCount, CountsWhatTheCommitThenWrites) {
    const CountCase& c = GetParam();
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    FullFlash flash(path);
    const PictureTable table = ReadPictureTable(flash);
    const CheckedPlan checked = checkPlan(flash, c.plan(flash, table.at(0), table.at(1)), c.rule);
    const Bytes before = test::readFile(path);
    const PlanChange counted = planChange(flash, checked);
    EXPECT_EQ(test::readFile(path), before) << "counting wrote";
    EXPECT_EQ(counted.pictures, c.pictures);
    EXPECT_EQ(counted.bytes, c.bytes);
    EXPECT_EQ(counted.crc, c.crc);

    test::Unobserved none;
    const CommitResult written = commitPlan(flash, checked, none);
    EXPECT_EQ(written.written, counted.written);
    EXPECT_EQ(written.pictures, counted.pictures);
    EXPECT_EQ(written.bytes, counted.bytes);
    EXPECT_EQ(written.crc, counted.crc);
    const Bytes after = test::readFile(path);
    std::vector<uint64_t> changed;
    for (uint64_t at = 0; at < after.size(); ++at)
        if (after[at] != before[at])
            changed.push_back(at);
    EXPECT_EQ(changed.empty(), !counted.any());
    for (const uint64_t at : changed) {
        bool inCounted = false;
        for (size_t i = 0; i < checked.plan.ranges.size(); ++i)
            inCounted = inCounted || (counted.written[i] && at >= checked.plan.ranges[i].offset &&
                                      at < checked.plan.ranges[i].end());
        EXPECT_TRUE(inCounted) << "the byte at " << at << " changed outside the ranges counted";
    }
}

INSTANTIATE_TEST_SUITE_P(Plans, PlanCount, testing::ValuesIn(kCounts), test::caseName<CountCase>);

// An interrupted change to pictures 1 and 2 and the CRC, which got as far as how many ranges it wrote.
struct Interrupted {
    const char* name;
    size_t written;
    RecoveryKind kind;
};

void PrintTo(const Interrupted& c, std::ostream* os) {
    *os << c.name;
}

const Interrupted kInterrupted[] = {
    {"noByte", 0, RecoveryKind::WasUntouched},
    {"onePicture", 1, RecoveryKind::PutBack},
    {"bothPictures", 2, RecoveryKind::PutBack},
    {"whole", 3, RecoveryKind::KeptWhole},
};

class RecoveryForecast : public testing::TestWithParam<Interrupted> {};

// The forecast reads only, and the dump it describes is the one recover() then leaves, byte for byte.
TEST_P(RecoveryForecast, IsTheDumpRecoveryThenLeaves) {
    const Interrupted& c = GetParam();
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    {
        FullFlash dump(path);
        const std::vector<JournalRange> ranges = test::pictureRanges(dump, {0, 1}, 0x66);
        JournalPeer::begin(dump, "import", ranges);
        for (size_t k = 0; k < c.written; ++k)
            FlashPen::write(dump, ranges[k].offset, ranges[k].bytes);
    }
    const std::string journal = journalPathOf(path);
    const Bytes dumpBefore = test::readFile(path), journalBefore = test::readFile(journal);

    Journal::Forecast forecast;
    Bytes foreseen;
    {
        FullFlash reading(path, FlashAccess::ReadOnly);
        forecast = Journal(reading).forecastRecovery();
        for (const WriteRange& r : forecast.putBack.ranges)
            FlashPen::layOver(reading, r.offset, r.bytes);
        foreseen = reading.read(0, static_cast<size_t>(reading.size()));
    }
    EXPECT_EQ(forecast.outcome.recovered, c.kind);
    EXPECT_EQ(forecast.putBack.empty(), c.kind != RecoveryKind::PutBack);
    EXPECT_EQ(test::readFile(path), dumpBefore);
    EXPECT_EQ(test::readFile(journal), journalBefore);

    FullFlash writing(path);
    const CommandOutcome recovered = JournalPeer::recover(writing);
    EXPECT_EQ(recovered.recovered, c.kind);
    EXPECT_EQ(recovered.bytesPutBack, forecast.outcome.bytesPutBack);
    EXPECT_EQ(foreseen, test::readFile(path));
}

INSTANTIATE_TEST_SUITE_P(Moments, RecoveryForecast, testing::ValuesIn(kInterrupted),
                         test::caseName<Interrupted>);

// Where recovery would stop (a dump in neither state), the forecast stops too, and sets nothing aside.
TEST(RecoveryForecast, StopsWhereRecoveryWouldAndLeavesTheJournal) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    {
        FullFlash dump(path);
        const std::vector<JournalRange> ranges = test::pictureRanges(dump, {0}, 0x66);
        JournalPeer::begin(dump, "import", ranges);
        FlashPen::write(dump, ranges[0].offset, ranges[0].bytes);
        FlashPen::write(dump, 0x300000, Bytes{0x13});
    }
    const std::string journal = journalPathOf(path);
    const Bytes journalBefore = test::readFile(journal);
    FullFlash reading(path, FlashAccess::ReadOnly);
    try {
        Journal(reading).forecastRecovery();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Failed);
        EXPECT_NE(std::string(e.what()).find("sets its journal aside and stops"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(test::readFile(journal), journalBefore);
}

TEST(LaidBytes, GoOnlyOverADumpOpenedReadOnlyAndInsideIt) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    {
        FullFlash writing(path);
        EXPECT_THROW(FlashPen::layOver(writing, 0, Bytes{1}), Error);
    }
    FullFlash reading(path, FlashAccess::ReadOnly);
    EXPECT_THROW(FlashPen::layOver(reading, reading.size() - 1, Bytes{1, 2}), Error);
    FlashPen::layOver(reading, 0x100, Bytes{1, 2, 3});
    FlashPen::layOver(reading, 0x101, Bytes{9});
    EXPECT_EQ(reading.read(0xFF, 5),
              (Bytes{test::readFile(path)[0xFF], 1, 9, 3, test::readFile(path)[0x103]}));
}

} // namespace
} // namespace x35
