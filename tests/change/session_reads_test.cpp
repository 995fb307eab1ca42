// Undo, redo and restore in a writing session plan from the session's copy of the dump while its file's
// status says it is unchanged: the dump is read whole when the session opens, and after that only by the
// proof that reads each write back.

#include "base/io_seam.h"
#include "change/journal_place.h"
#include "change/write_session.h"
#include "flash/full_flash.h"
#include "tests/support/fault_calls.h"
#include "tests/support/journal_ranges.h"
#include "tests/support/journal_write.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace x35 {
namespace {

using test::CallKind;
using test::FaultCalls;
using test::TempDir;

// A disk whose files were last written a while ago: the session trusts a status it took only once the
// file's stamps are two seconds older than it, which a test made just now would otherwise never see.
class OldStamps final : public FaultCalls {
public:
    using FaultCalls::FaultCalls;
    int fstat(int fd, FileStatus* status) override {
        const int result = FaultCalls::fstat(fd, status);
        constexpr int64_t kAgo = int64_t{60} * 1000000000;
        if (result == 0) {
            status->modifiedNs -= kAgo;
            status->changedNs -= kAgo;
        }
        return result;
    }
};

// The bytes read from the dump itself (not its journal) from the record's from-th call on.
uint64_t dumpBytesRead(const FaultCalls& calls, const std::string& path, size_t from) {
    uint64_t bytes = 0;
    for (size_t i = from; i < calls.record().size(); ++i) {
        const test::FileCall& c = calls.record()[i];
        if (c.kind == CallKind::Pread && c.path == path && c.result > 0)
            bytes += static_cast<uint64_t>(c.result);
    }
    return bytes;
}

TEST(SessionReads, UndoRedoAndRestoreReadNoWholeDumpWhileTheSessionTrustsItsCopy) {
    TempDir dir;
    const std::string path = test::makeDemoFlash(dir);
    {
        FullFlash flash(path);
        journaledWrite(flash, "import", test::pictureRanges(flash, {0}, 0x11));
        journaledWrite(flash, "import", test::pictureRanges(flash, {1}, 0x22));
    }
    const uint64_t size = test::readFile(path).size();
    OldStamps calls(dir.path());
    const ScopedFileCalls installed(calls);
    WriteSession session(path);
    // The opening read is seen, so a read of the dump during a command would be too.
    ASSERT_GE(dumpBytesRead(calls, path, 0), size);
    const struct {
        const char* name;
        std::function<CommandOutcome()> run;
        uint64_t writes; // each read back whole by its proof
    } commands[] = {
        {"undo", [&] { return session.undo(1); }, 1},
        {"redo", [&] { return session.redo(1); }, 1},
        {"undo of both", [&] { return session.undo(2); }, 2},
        {"redo of one", [&] { return session.redo(1); }, 1},
        {"restore", [&] { return session.restore(); }, 1},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        const size_t from = calls.record().size();
        const CommandOutcome out = c.run();
        ASSERT_TRUE(out.done()) << out.reason();
        // Besides the proofs, a few small reads (the picture table the journal's ranges are judged by); a
        // plan that read the dump again would be a whole dump more.
        const uint64_t read = dumpBytesRead(calls, path, from);
        EXPECT_GE(read, c.writes * size);
        EXPECT_LT(read - c.writes * size, size / 4);
    }
}

} // namespace
} // namespace x35
