// Reads of a dump's journal on a disk that fails: inside the file a failure is an error that names the
// journal, the offset and the reason, never a damaged journal; only its end cuts a record short.

#include "base/error.h"
#include "base/hex_text.h"
#include "base/io_seam.h"
#include "change/journal.h"
#include "change/journal_file.h"
#include "flash/full_flash.h"
#include "tests/support/fault_calls.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/journal_write.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

namespace x35 {
namespace {

using test::CallKind;
using test::CallMatch;
using test::FaultCalls;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// A journal whose bytes do not come back is not damaged: recovery must not set it aside (it would lose
// every undo) nor act on it; it stops with the disk's error and leaves the files as they are.
TEST(JournalReads, AFailureInsideTheJournalIsAnErrorNotADamagedJournal) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const std::string journal = journalPathOf(path);
    {
        FullFlash flash(path);
        journaledWrite(flash, "import", test::pictureRanges(flash, {0}, 0x21));
    }
    const Bytes dump = test::readFile(path);
    const Bytes kept = test::readFile(journal);
    const CallMatch preads{{CallKind::Pread}, journal};
    const struct {
        const char* name;
        std::function<void(FaultCalls&)> fault;
        const char* error;
    } cases[] = {
        {"EIO at the header", [&](FaultCalls& f) { f.fail(preads, 0, EIO); }, " at 0x0: Input/output error"},
        {"EIO at the first record", [&](FaultCalls& f) { f.fail(preads, 1, EIO); },
         " at 0x28: Input/output error"},
        {"short at the first record", [&](FaultCalls& f) { f.shorten(preads, 1, 3); },
         " at 0x28: the read stopped after 3 of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FullFlash flash(path);
        FaultCalls calls(dir.path());
        c.fault(calls);
        const ScopedFileCalls installed(calls);
        try {
            JournalPeer::recover(flash);
            ADD_FAILURE() << "recovery read the journal";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Failed);
            EXPECT_TRUE(test::contains(e.what(), "Cannot read the journal " + quoted(journal) + c.error))
                << e.what();
            EXPECT_FALSE(test::contains(e.what(), "damaged")) << e.what();
        }
        EXPECT_EQ(test::readFile(journal), kept);
        EXPECT_EQ(test::readFile(path), dump);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    }
}

// A record cut short at the end of the file stays what it always was: a torn tail, dropped, no error.
TEST(JournalReads, ARecordCutShortAtTheEndIsTornNotAnError) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    const std::string journal = journalPathOf(path);
    {
        FullFlash flash(path);
        journaledWrite(flash, "import", test::pictureRanges(flash, {0}, 0x21));
        journaledWrite(flash, "import", test::pictureRanges(flash, {1}, 0x22));
    }
    std::filesystem::resize_file(journal, std::filesystem::file_size(journal) - 5);
    const std::optional<ParsedJournal> parsed = readJournal(journal, kDemoFlashSize, RecordBytes::WithRanges);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->status, ParsedJournal::Status::Ok);
    EXPECT_TRUE(parsed->tornTail);
    EXPECT_EQ(parsed->records.size(), 1u);
}

} // namespace
} // namespace x35
