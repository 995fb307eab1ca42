#include "tests/support/journal_write.h"

#include "base/error.h"
#include "change/flash_pen.h"

namespace x35 {

JournaledCommit JournalPeer::begin(FullFlash& dump, const std::string& command,
                                   std::span<const JournalRange> ranges, const std::string& arguments) {
    return Journal::withPen(dump, locateJournal(dump).path).begin(command, ranges, arguments);
}

JournaledCommit JournalPeer::begin(FullFlash& dump, const std::string& command,
                                   std::span<const JournalRange> ranges, DumpImage& image) {
    return Journal::withPen(dump, locateJournal(dump).path).begin(command, ranges, {}, image);
}

CommandOutcome JournalPeer::recover(FullFlash& dump) {
    return Journal::withPen(dump, locateJournal(dump).path).recover();
}

CommandOutcome JournalPeer::undo(FullFlash& dump, size_t steps, Overlap overlap) {
    return Journal::withPen(dump, locateJournal(dump).path).undo(steps, overlap);
}

CommandOutcome JournalPeer::redo(FullFlash& dump, size_t steps, Overlap overlap) {
    return Journal::withPen(dump, locateJournal(dump).path).redo(steps, overlap);
}

void journaledWrite(FullFlash& dump, const std::string& command, std::span<const JournalRange> ranges,
                    DumpImage* image) {
    JournaledCommit commit =
        image ? JournalPeer::begin(dump, command, ranges, *image) : JournalPeer::begin(dump, command, ranges);
    try {
        for (const JournalRange& r : ranges)
            FlashPen::write(dump, r.offset, r.bytes);
        FlashPen::sync(dump);
    } catch (const Error& e) {
        try {
            commit.rollBack();
        } catch (const Error& again) {
            throw Error(std::string(e.what()) + " Writing the old bytes back failed too (" + again.what() +
                        "); the next command that opens the flash puts it back.");
        }
        throw;
    }
    commit.markCommitted();
}

} // namespace x35
