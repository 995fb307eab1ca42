#pragma once

// What the journal hands out: a change's ranges, a change as the history shows it, and what recovery,
// undo and redo did.

#include "flash/write_range.h"
#include "change/journal_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace x35 {

// The journal keeps at most this many changes, and at most this many bytes, dropping the oldest.
inline constexpr size_t kJournalMaxChanges = 32;
inline constexpr uint64_t kJournalMaxBytes = uint64_t{32} << 20;

// One range of a change: where, the new bytes, and the picture they belong to (empty for none), as a plan
// has it.
using JournalRange = WriteRange;

// One change as the history shows it.
struct JournalChange {
    uint64_t number = 0;
    int64_t time = 0;
    std::string command;
    std::vector<std::string> pictures; // the CRC pair is none of them
    bool crc = false;                  // whether the change wrote the CRC pair
    uint64_t bytes = 0;
    RecordState state = RecordState::Committed;
};
// "skin-insert, 2026-12-22 10:31" (local time); without the date: "skin-insert, 10:31". The command's
// name as escapedText gives it (base/text_escape.h), since it comes from the journal's bytes.
std::string changeLabel(const JournalChange& change, bool withDate = true);
// Its local time alone: "2026-12-22 10:31", or "10:31".
std::string changeTime(const JournalChange& change, bool withDate = true);

// One change as a row of a history list, column by column, as the command line's history prints it:
// "12", "2026-12-22 10:31", "skin-insert", "508 pictures" ("-" for none, up to three names joined by
// commas), "200783", and the state ("" for a committed change, "undone", "interrupted", "interrupted, put
// back"). The command is the journal's own text; a list that shows it in markup escapes it itself.
struct HistoryRow {
    std::string number, time, command, pictures, bytes, state;
};
HistoryRow historyRow(const JournalChange& change);
// The pictures column alone.
std::string historyPictures(const std::vector<std::string>& pictures);

// What recovery did. When it cannot be done it throws instead (see Journal::recover).
struct RecoveryOutcome {
    enum class Kind {
        Clean,        // nothing was interrupted
        KeptWhole,    // the change had been written whole; it is marked committed
        WasUntouched, // it had not written a byte; it is marked rolled back
        PutBack,      // its old bytes were written back
    };
    Kind kind = Kind::Clean;
    std::string message;       // for the user; empty when Clean
    uint64_t bytesPutBack = 0; // written into the dump: only when PutBack
};

// What undo and redo did, or why they refused (then nothing was written) or failed.
struct StepOutcome {
    bool refused = false;
    // A journal that cannot be trusted (set aside, nothing written), a read that failed (nothing written,
    // the journal kept as it was), or a step whose write failed or did not read back: reason says what
    // became of it, and changes holds the steps done before it, which stay done.
    bool failed = false;
    // The failed step could not be written or taken back whole: part of it may be in the dump until the
    // next opening for writing settles it from the journal.
    bool unsettled = false;
    std::string reason;
    std::vector<JournalChange> changes; // the changes undone or redone, in the order it was done
};

// What restore wrote, or would write, or why it refused (then nothing was written).
struct RestoreOutcome {
    bool refused = false;
    std::string reason;
    size_t pictures = 0; // the pictures written back, counted by where they start
    bool crc = false;    // whether the CRC pair was among them
    uint64_t bytes = 0;
    bool any() const { return bytes > 0; }
};

// One record as the history shows it.
JournalChange changeOf(const JournalRecord& record);

} // namespace x35
