// restore finds the dump from before the journal's first change by taking the kept changes back as undo
// would, each from the state the change after it found: a journal whose changes do not follow from one
// another is refused, and the dump and the journal stay byte-identical.

#include "change/journal_format.h"
#include "change/journal_place.h"
#include "tests/support/journal_write.h"
#include "change/write_session.h"
#include "flash/full_flash.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace x35 {
namespace {

using test::TempDir;
using Bytes = std::vector<uint8_t>;

// The journal written again as it was, but for what broken does to its records.
void rewriteJournal(const std::string& journal, uint64_t dumpSize,
                    const std::function<void(std::vector<JournalRecord>&)>& broken) {
    ParsedJournal j = parseJournal(test::readFile(journal), dumpSize);
    ASSERT_EQ(j.status, ParsedJournal::Status::Ok) << j.problem;
    broken(j.records);
    Bytes bytes = encodeJournalHeader(dumpSize, j.original.encodedSize());
    const Bytes original = encodeOriginal(j.original);
    bytes.insert(bytes.end(), original.begin(), original.end());
    for (const JournalRecord& r : j.records) {
        const Bytes record = encodeRecord(r);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    test::writeFile(journal, bytes);
}

struct Broken {
    const char* name;
    std::function<void(std::vector<JournalRecord>&)> breakRecords;
    const char* which; // the change the reason names
    const char* why;
};

class RestoreWalk : public testing::TestWithParam<Broken> {};

// Change 1 imports picture 1, change 2 picture 2; the dump is as change 2 left it, so only the walk back
// through the changes can find the fault.
TEST_P(RestoreWalk, RefusesAJournalWhoseChangesDoNotFollowFromOneAnother) {
    const Broken& c = GetParam();
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const std::string journal = journalPathOf(path);
    {
        FullFlash flash(path);
        journaledWrite(flash, "import", test::pictureRanges(flash, {0}, 0x11));
        journaledWrite(flash, "import", test::pictureRanges(flash, {1}, 0x22));
        rewriteJournal(journal, flash.size(), c.breakRecords);
    }
    const Bytes dumpBefore = test::readFile(path);
    const Bytes journalBefore = test::readFile(journal);

    WriteSession session(path);
    const CommandOutcome out = session.restore();
    EXPECT_TRUE(out.refused());
    EXPECT_TRUE(test::contains(out.reason(), "Refused to restore")) << out.reason();
    EXPECT_TRUE(test::contains(out.reason(), c.which)) << out.reason();
    EXPECT_TRUE(test::contains(out.reason(), c.why)) << out.reason();
    EXPECT_TRUE(test::contains(out.reason(), "nothing was written")) << out.reason();
    EXPECT_EQ(test::readFile(path), dumpBefore);
    EXPECT_EQ(test::readFile(journal), journalBefore);
}

const Broken kBroken[] = {
    {"olderChangeEndsElsewhere", [](std::vector<JournalRecord>& r) { r.at(0).after.low ^= 1; },
     "change 1 (import, ", ") did not leave the flash as the changes after it found it"},
    {"newerChangeStartsElsewhere", [](std::vector<JournalRecord>& r) { r.at(1).before.high ^= 1; },
     "the bytes of change 2 (import, ", ") would not give the flash its state before it"},
};
INSTANTIATE_TEST_SUITE_P(Journal, RestoreWalk, testing::ValuesIn(kBroken), test::caseName<Broken>);

} // namespace
} // namespace x35
