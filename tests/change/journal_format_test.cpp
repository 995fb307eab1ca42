// The journal's format: a journal of the format before this one still serves and is rewritten in this one,
// and the changes dropped past the bound leave their first bytes in the original.

#include "change/journal.h"
#include "change/flash_pen.h"
#include "change/journal_format.h"
#include "tests/support/journal_write.h"
#include "flash/full_flash.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

uint32_t versionOf(const Bytes& journal) {
    return journal.at(8) | journal.at(9) << 8;
}

// The dump as the journal says it was before its first change: the kept changes' old bytes laid back,
// newest first, then the original's.
Bytes originalOf(const Bytes& dump, const ParsedJournal& j) {
    Bytes image = dump;
    for (auto r = j.records.rbegin(); r != j.records.rend(); ++r)
        if (r->state == RecordState::Committed)
            layOldBytes(image, *r);
    layOriginal(image, j.original);
    return image;
}

// Written by the format-1 and format-2 writers over the demo dump: change 1 imports pictures 1 and 2
// (seed 0x11), change 2 inserts picture 5 (seed 0x22), each with the CRC pair, as test::pictureRanges makes
// them. Neither kept the command's arguments.
TEST(JournalFormat, AnOlderJournalStillUndoesAndIsRewrittenInTodaysFormatByTheNextChange) {
    for (const auto& [fixture, version] :
         {std::pair{"two_changes_v1.x35journal", 1u}, std::pair{"two_changes_v2.x35journal", 2u}}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        const std::string path = test::makeDemoFlash(dir);
        const Bytes untouched = test::readFile(path);
        Bytes afterFirst;
        {
            FullFlash flash(path);
            for (const auto& change :
                 {test::pictureRanges(flash, {0, 1}, 0x11), test::pictureRanges(flash, {4}, 0x22)}) {
                for (const JournalRange& r : change)
                    FlashPen::write(flash, r.offset, r.bytes);
                if (afterFirst.empty())
                    afterFirst = test::readFile(path);
            }
        }
        const std::string journal = journalPathOf(path);
        fs::copy_file(std::string(X35_FLASH_TEST_DATA "/") + fixture, journal);
        ASSERT_EQ(versionOf(test::readFile(journal)), version);

        FullFlash flash(path);
        const std::vector<JournalChange> changes = Journal(flash).history();
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes.front().command, "skin-insert");
        EXPECT_EQ(historyRow(changes.front()).arguments, "-");
        ASSERT_FALSE(JournalPeer::undo(flash, 1).refused());
        EXPECT_EQ(test::readFile(path), afterFirst);
        EXPECT_EQ(versionOf(test::readFile(journal)), version) << "an undo marks a record in place";

        const std::vector<JournalRange> third = test::pictureRanges(flash, {7}, 0x33);
        JournaledCommit commit = JournalPeer::begin(flash, "import", third, "import 8 eight.bmp");
        for (const JournalRange& r : third)
            FlashPen::write(flash, r.offset, r.bytes);
        FlashPen::sync(flash);
        commit.markCommitted();
        const Bytes upgraded = test::readFile(journal);
        EXPECT_EQ(versionOf(upgraded), kJournalFormatVersion);
        const ParsedJournal parsed = parseJournal(upgraded, flash.size());
        ASSERT_EQ(parsed.status, ParsedJournal::Status::Ok) << parsed.problem;
        ASSERT_EQ(parsed.records.size(), 2u); // the undone change is dropped by the new one
        EXPECT_EQ(parsed.records[0].arguments, "") << "the old change keeps no arguments it never had";
        EXPECT_EQ(parsed.records[1].arguments, "import 8 eight.bmp");
        const CommandOutcome undone = JournalPeer::undo(flash, 2);
        ASSERT_FALSE(undone.refused()) << undone.reason();
        EXPECT_EQ(test::readFile(path), untouched);
    }
}

// Picture 1 changed again and again, the others once each, so that the dropped changes hold both ranges the
// original has already and ranges it has not.
TEST(JournalFormat, DroppedChangesFoldTheirFirstBytesIntoTheOriginal) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const Bytes untouched = test::readFile(path);
    FullFlash flash(path);
    const uint64_t first = test::pictureRanges(flash, {0}, 0).front().offset;
    for (size_t k = 0; k < 35; ++k)
        journaledWrite(flash, "import",
                       test::pictureRanges(flash, {k % 3 == 0 ? 0 : k}, static_cast<uint8_t>(k + 1)));

    const ParsedJournal j = parseJournal(test::readFile(journalPathOf(path)), flash.size());
    ASSERT_EQ(j.status, ParsedJournal::Status::Ok) << j.problem;
    EXPECT_EQ(j.records.size(), kJournalMaxChanges);
    ASSERT_FALSE(j.original.empty());
    size_t atFirst = 0, crc = 0;
    for (const JournalRecord::Range& r : j.original.ranges) {
        atFirst += r.offset == first;
        crc += r.picture == kCrcRangeName;
    }
    EXPECT_EQ(atFirst, 1u) << "a range is folded in once, with the bytes first seen there";
    EXPECT_EQ(crc, 1u);
    EXPECT_EQ(originalOf(test::readFile(path), j), untouched);
}

TEST(JournalFormat, AnOriginalOfRangesTheOriginalHoldsAlreadyTakesNothing) {
    JournalOriginal original;
    JournalRecord wide;
    wide.ranges.push_back({100, "1_wbmp", Bytes(50, 1), Bytes(50, 2)});
    wide.ranges.push_back({200, "2_wbmp", Bytes(10, 3), Bytes(10, 4)});
    ASSERT_TRUE(foldIntoOriginal(original, wide));
    const struct {
        const char* name;
        uint64_t offset;
        size_t size;
        bool takes;
    } cases[] = {
        {"inside one range", 110, 20, false},
        {"the same range", 100, 50, false},
        {"longer than the range there", 100, 60, true},
        {"across the gap between two", 140, 70, true},
        {"in no range", 300, 4, true},
    };
    for (const auto& c : cases) {
        JournalOriginal o = original;
        JournalRecord r;
        r.ranges.push_back({c.offset, "x", Bytes(c.size, 9), Bytes(c.size, 8)});
        EXPECT_EQ(foldIntoOriginal(o, r), c.takes) << c.name;
        // What the original held first stays what it says there.
        Bytes image(400, 0);
        layOriginal(image, o);
        EXPECT_EQ(image[120], 1) << c.name;
        EXPECT_EQ(image[205], 3) << c.name;
    }
}

} // namespace
} // namespace x35

namespace x35 {
namespace {

// Arguments past the 65,535 bytes a text of the record holds are cut at the start of a character, never
// inside one, and end in "…": the history shows that they go on, and stays valid UTF-8.
TEST(JournalFormat, ArgumentsTooLongForTheRecordAreCutAtACharacterWithAMark) {
    const std::string mark = "\xE2\x80\xA6";
    const struct {
        const char* name;
        std::string arguments;
        std::string kept; // of the arguments, before the mark ("" for all of them, unmarked)
    } cases[] = {
        {"fitsExactly", std::string(65535, 'a'), ""},
        {"oneByteTooMany", std::string(65536, 'a'), std::string(65532, 'a')},
        // "я" is two bytes: the cut would fall inside the one at 65531 and 65532, so it goes before it.
        {"cutInsideACharacter", std::string(65531, 'a') + "я" + std::string(10, 'b'), std::string(65531, 'a')},
        {"seventyThousandBytes", std::string(70000, 'x'), std::string(65532, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = test::makeDemoFlash(dir);
        FullFlash flash(path);
        const std::vector<JournalRange> ranges = test::pictureRanges(flash, {4}, 0x5A);
        JournaledCommit commit = JournalPeer::begin(flash, "import", ranges, c.arguments);
        for (const JournalRange& r : ranges)
            FlashPen::write(flash, r.offset, r.bytes);
        FlashPen::sync(flash);
        commit.markCommitted();
        const ParsedJournal parsed = parseJournal(test::readFile(journalPathOf(path)), flash.size());
        ASSERT_EQ(parsed.status, ParsedJournal::Status::Ok) << parsed.problem;
        ASSERT_EQ(parsed.records.size(), 1u);
        const std::string& kept = parsed.records[0].arguments;
        EXPECT_LE(kept.size(), 65535u);
        EXPECT_EQ(kept, c.kept.empty() ? c.arguments : c.kept + mark);
    }
}

// An image read again is compared with what it holds and takes in only the blocks that differ: it ends as
// the bytes read, with the map a fresh reading would give, and says whether anything differed.
TEST(JournalFormat, AnImageReadAgainEndsAsAFreshReadingWouldLeaveIt) {
    // Neither a whole number of chunks nor of blocks: the last of each is short.
    Bytes seen(3 * 64 * 1024 + 5000);
    for (size_t i = 0; i < seen.size(); ++i)
        seen[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    const struct {
        const char* name;
        std::vector<size_t> changed; // offsets of the bytes another program changed
    } cases[] = {
        {"nothing changed", {}},
        {"one byte of the first block", {100}},
        {"the bytes either side of a chunk's end", {64 * 1024 - 1, 64 * 1024}},
        {"the last byte of the short last block", {3 * 64 * 1024 + 4999}},
        {"a byte in each of two far blocks", {4096 * 5 + 17, 4096 * 40 + 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DumpImage image{seen, mapOf(seen)};
        Bytes now = seen;
        for (size_t at : c.changed)
            now[at] ^= 0xA5;
        const bool differed = refreshImage(image, [&](uint64_t at, std::span<uint8_t> out) {
            std::copy_n(now.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
        });
        EXPECT_EQ(differed, !c.changed.empty());
        EXPECT_EQ(image.bytes, now);
        const DumpMap fresh = mapOf(now);
        EXPECT_TRUE(image.map.whole == fresh.whole);
        EXPECT_EQ(image.map.blocks, fresh.blocks);
    }
}

} // namespace
} // namespace x35
