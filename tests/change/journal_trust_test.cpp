// Which journals are this dump's: every range of a record must be a picture of the dump's table (from an
// entry's start, within its picture) or its CRC pair, under a name the writers give. A journal planted
// beside the dump with any other range is set aside as foreign, and nothing of it is applied.

#include "base/hex_text.h"
#include "flash/crc_pass.h"
#include "base/error.h"
#include "flash/full_flash.h"
#include "change/journal.h"
#include "tests/support/journal_write.h"
#include "change/journal_format.h"
#include "flash/picture_table.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace x35 {
namespace {

using test::contains;
using test::TempDir;
using Bytes = std::vector<uint8_t>;
using test::plant;
using test::PlantedRange;

struct RangeCase {
    const char* name;
    std::function<std::vector<PlantedRange>(const PictureTable&)> ranges;
    const char* foreignBecause; // nullptr: the dump's own
};

class PlantedJournal : public testing::TestWithParam<RangeCase> {};

TEST_P(PlantedJournal, IsAppliedOnlyWhenEveryRangeIsOneOfThisDumpsPicturesOrItsCrc) {
    const RangeCase& c = GetParam();
    for (const RecordState state : {RecordState::Pending, RecordState::Committed}) {
        SCOPED_TRACE(state == RecordState::Pending ? "pending, for recovery" : "committed, for undo");
        TempDir dir;
        const std::string path = test::makeDemoFlash(dir), journalPath = journalPathOf(path);
        const Bytes before = plant(path, c.ranges(ReadPictureTable(FullFlash(path))), state);
        const Bytes dump = test::readFile(path), journal = test::readFile(journalPath);
        FullFlash flash(path);

        // Reading says so and changes nothing.
        const std::string notice = Journal(flash).interruptedNotice();
        if (c.foreignBecause) {
            EXPECT_TRUE(contains(notice, c.foreignBecause)) << notice;
            EXPECT_TRUE(contains(notice, "it was not written for this flash; the next command that writes"))
                << notice;
            EXPECT_THROW(Journal(flash).history(), Error);
        } else {
            EXPECT_EQ(notice.empty(), state == RecordState::Committed) << notice;
            EXPECT_EQ(Journal(flash).history().size(), 1u);
        }
        EXPECT_EQ(test::readFile(path), dump);
        EXPECT_EQ(test::readFile(journalPath), journal);

        // Writing applies the dump's own, and of a foreign one nothing.
        std::string stopped;
        if (state == RecordState::Pending) {
            try {
                EXPECT_EQ(JournalPeer::recover(flash).recovered, RecoveryKind::PutBack);
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), ErrorKind::Failed);
                stopped = e.what();
            }
        } else {
            const CommandOutcome out = JournalPeer::undo(flash, 1);
            EXPECT_FALSE(out.refused()) << out.reason();
            if (out.failed())
                stopped = out.reason();
        }
        if (!c.foreignBecause) {
            EXPECT_EQ(stopped, "");
            EXPECT_EQ(test::readFile(path), before);
            continue;
        }
        EXPECT_TRUE(contains(stopped, c.foreignBecause)) << stopped;
        EXPECT_TRUE(contains(stopped, "set aside as \"" + journalPath + ".foreign\"")) << stopped;
        EXPECT_EQ(test::readFile(path), dump);
        EXPECT_FALSE(test::fileExists(journalPath));
        EXPECT_EQ(test::readFile(journalPath + ".foreign"), journal);
    }
}

PlantedRange whole(const PictureTable& t, size_t k, std::string name) {
    return {t.at(k).FileOffset(), t.at(k).PackedSize(), std::move(name)};
}

const RangeCase kRangeCases[] = {
    {"aPicture", [](const PictureTable& t) { return std::vector{whole(t, 0, "1_wbmp")}; }, nullptr},
    {"theLastPictureInTheFile",
     [](const PictureTable& t) {
         const size_t k = t.size() - kDemoBlankEntries - 1;
         return std::vector{whole(t, k, pictureName(k))};
     },
     nullptr},
    {"aSkinSectionShorterThanItsPicture",
     [](const PictureTable& t) {
         return std::vector<PlantedRange>{{t.at(0).FileOffset(), 100, "skin section 1_wbmp"}};
     },
     nullptr},
    // A skin places its sections where their OFFSET says, which may be another entry's picture.
    {"aSkinSectionAtAnotherPicture",
     [](const PictureTable& t) { return std::vector{whole(t, 9, "skin section 5_wbmp")}; }, nullptr},
    {"theCrc",
     [](const PictureTable&) {
         return std::vector<PlantedRange>{{kStoredCrcOffset, 4, kCrcRangeName}};
     },
     nullptr},
    {"anImportGivenNoName",
     [](const PictureTable& t) {
         return std::vector{whole(t, 3, "the picture at " + offsetText(t.at(3).FileOffset()))};
     },
     nullptr},
    {"picturesAndTheCrc",
     [](const PictureTable& t) {
         return std::vector<PlantedRange>{
             whole(t, 0, "1_wbmp"), whole(t, 1, "2_wbmp"), {kStoredCrcOffset, 4, kCrcRangeName}};
     },
     nullptr},

    // A journal planted over the start of the dump, named as a picture.
    {"theStartOfTheDump",
     [](const PictureTable&) {
         return std::vector<PlantedRange>{{0, 256, "5_wbmp"}};
     },
     "256 bytes at 0x0 as \"5_wbmp\", where no picture of this flash starts"},
    {"oneByteIntoAPicture",
     [](const PictureTable& t) {
         return std::vector<PlantedRange>{{t.at(0).FileOffset() + 1, 16, "1_wbmp"}};
     },
     "where no picture of this flash starts"},
    {"longerThanItsPicture",
     [](const PictureTable& t) {
         return std::vector<PlantedRange>{{t.at(1).FileOffset(), t.at(1).PackedSize() + 1, "2_wbmp"}};
     },
     "where the picture holds only 8 bytes"},
    {"theCrcElsewhere",
     [](const PictureTable&) {
         return std::vector<PlantedRange>{{kStoredCrcOffset - 4, 4, kCrcRangeName}};
     },
     "which is not where the CRC is (4 bytes at 0x36FFFC)"},
    {"halfTheCrc",
     [](const PictureTable&) {
         return std::vector<PlantedRange>{{kStoredCrcOffset, 2, kCrcRangeName}};
     },
     "which is not where the CRC is"},
    {"noName", [](const PictureTable& t) { return std::vector{whole(t, 0, "")}; },
     "under no name, which names neither a picture of this flash nor its CRC"},
    {"pictureZero", [](const PictureTable& t) { return std::vector{whole(t, 0, "0_wbmp")}; },
     "names neither"},
    {"aLeadingZero", [](const PictureTable& t) { return std::vector{whole(t, 0, "01_wbmp")}; },
     "names neither"},
    {"pastTheTable", [](const PictureTable& t) { return std::vector{whole(t, 0, pictureName(t.size()))}; },
     "names neither"},
    {"aNumberWithoutItsSuffix",
     [](const PictureTable& t) { return std::vector{whole(t, 0, "skin section 1")}; }, "names neither"},
    {"anUnnamedImportOfAnotherOffset",
     [](const PictureTable& t) {
         return std::vector{whole(t, 3, "the picture at " + offsetText(t.at(0).FileOffset()))};
     },
     "names neither"},
    // One foreign range makes the whole record foreign: not even its pictures are put back.
    {"onePictureAndTheStartOfTheDump",
     [](const PictureTable& t) {
         return std::vector<PlantedRange>{whole(t, 0, "1_wbmp"), {0, 16, "2_wbmp"}};
     },
     "16 bytes at 0x0 as \"2_wbmp\""},
    // A name is quoted as text, never as bytes that would act on the terminal.
    {"controlBytesInTheName",
     [](const PictureTable&) {
         return std::vector<PlantedRange>{{0, 16, "5\x1B[2J_wbmp"}};
     },
     "as \"5\\x1B[2J_wbmp\""},
};

INSTANTIATE_TEST_SUITE_P(Journal, PlantedJournal, testing::ValuesIn(kRangeCases), test::caseName<RangeCase>);

// A change may write over the table itself, when a picture's bytes lie there: its ranges are judged by the
// table as it found it, with its old bytes laid back, not by the table it left.
TEST(PlantedJournal, AChangeThatRewritesTheTableIsJudgedByTheTableItFound) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const Bytes original = test::readFile(path);
    const uint64_t entry4 = pictureTableLocation(PhoneModel::C3I).first + 8 * 4;
    // Entry 4 is an 8 x 8 picture whose eight bytes are the entry itself: page 0xD5, offset 0x20.
    test::patchFile(path, entry4, {8, 8, 4, 0, 0x20, 0x00, 0xD5, 0x00});
    ASSERT_EQ(ReadPictureTable(FullFlash(path)).at(4).FileOffset(), entry4);
    const Bytes before = test::readFile(path);
    FullFlash flash(path);
    // Writing "5_wbmp" makes entry 4 point at 0x100000: the table it leaves has no picture at entry4.
    journaledWrite(flash, "import",
                   std::vector<JournalRange>{{entry4, {8, 8, 4, 0, 0, 0, 0x40, 0}, "5_wbmp"}});
    ASSERT_NE(ReadPictureTable(flash).at(4).FileOffset(), entry4);

    EXPECT_EQ(Journal(flash).history().size(), 1u);
    const CommandOutcome out = JournalPeer::undo(flash, 1);
    EXPECT_FALSE(out.refused() || out.failed()) << out.reason();
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_NE(before, original);
}

} // namespace
} // namespace x35
